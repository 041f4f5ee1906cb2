// The computer's name as the system reports it.
#pragma once

#include <string>

namespace ombrix::platform {

// Windows: the physical DNS host name (GetComputerNameEx). Linux: gethostname. Empty when it cannot be read.
std::string computerHostName();

}  // namespace ombrix::platform
