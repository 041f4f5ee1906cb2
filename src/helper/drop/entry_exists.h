// Whether a folder holds an entry of a name: a file, a folder or a link, the link not followed.
#pragma once

#include <string>

#include "base/error.h"

namespace ombrix::helper {

// True or false when the system says so; any other answer (a name too long, access refused, an I/O
// error) is the failure, neither "there" nor "not there".
Result<bool> entryExists(const std::string& path);

}  // namespace ombrix::helper
