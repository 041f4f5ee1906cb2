// Finding a program the way the system's shell would: on the search path, with Windows' executable
// extensions. The rules are values, so both systems' searches run in tests anywhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ombrix::platform {

struct programSearch {
  bool windows = false;                 // Windows' rules and wording, else Linux's
  std::string path;                     // the PATH variable's value
  std::vector<std::string> extensions;  // Windows: PATHEXT's entries, tried in order
  std::function<bool(const std::string&)> isProgram;  // an existing (Linux: executable) file
};

// The program's full path. A name with a folder part is taken as it is (Windows still tries the
// extensions); a bare name is looked up in every folder of the search path.
// Errors, with Go's wording: `exec: "NAME": executable file not found in %PATH%` ($PATH on Linux);
// a name with a folder part that is not there: `exec: "NAME": file does not exist` on Windows,
// `fork/exec NAME: ` and the system's "not found" message on Linux.
Result<std::string> lookPath(const std::string& program, const programSearch& rules);

// This system's rules, filled from the environment (win32/ and posix/spawned_child.cpp).
programSearch systemProgramSearch();

// Windows' extensions when PATHEXT is unset or empty.
std::vector<std::string> windowsExtensions(const std::string& pathext);

}  // namespace ombrix::platform
