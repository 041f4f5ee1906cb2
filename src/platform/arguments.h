// The program's command-line arguments as UTF-8 words (Windows: from the wide command line, so names
// outside the code page survive).
#pragma once

#include <string>
#include <vector>

namespace ombrix::platform {

// The words after the program's name.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace ombrix::platform
