// Other processes of the system: listing them, reading their executable path and ending them.
// Windows: the Toolhelp snapshot, OpenProcess, QueryFullProcessImageName, TerminateProcess, and the
// command line read from the process's own parameters block;
// Linux: /proc and a process file descriptor, so a reused process id is never hit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace ombrix::platform {

struct processEntry {
  uint32_t pid = 0;
  uint32_t parentPid = 0;
  std::string exeFile;  // the file name the snapshot reports
};

// A process opened for querying and ending; closed when destroyed.
class openedProcess {
 public:
  virtual ~openedProcess() = default;
  // The full executable image path (Win32 path form on Windows).
  virtual Result<std::string> imagePath() = 0;
  // The words of its command line after the program's name (Windows: split by the usual rules).
  virtual Result<std::vector<std::string>> arguments() { return fail("arguments: not supported"); }
  // Ends the process with the given exit code (Linux: SIGKILL, the code is not settable).
  virtual Status terminate(uint32_t exitCode) = 0;
};

// The process table.
struct processTableOps {
  std::function<Result<std::vector<processEntry>>()> snapshot;
  std::function<Result<std::unique_ptr<openedProcess>>(uint32_t pid)> open;
};

// The system's process table.
processTableOps systemProcessTableOps();

}  // namespace ombrix::platform
