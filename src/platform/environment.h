// The process environment, as UTF-8 text (Windows keeps it as UTF-16; the ANSI copy would lose what
// the code page cannot hold).
#pragma once

#include <string>

namespace ombrix::platform {

// The variable's value; empty when it is unset.
std::string environmentVariable(const char* name);
// Where the machine's program data lives when ProgramData is unset.
const char* defaultProgramData();

}  // namespace ombrix::platform
