// The few system calls behind running a program: start a child with its output on one pipe, read that
// pipe, wait for the end, kill. Every decision around them (finding the program, collecting the
// output, the kill on cancellation, the exit text) is portable, in process.cpp and program_search.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace ombrix::platform {

struct childExit {
  int code = 0;         // the exit code (Windows: the process's exit code)
  std::string signal;   // Linux: the name of the signal that ended it; empty otherwise
  bool killed = false;  // kill() reached it before its end was seen
};

class spawnedChild {
 public:
  virtual ~spawnedChild() = default;
  // Reads what the child wrote; 0 once every writer has closed the pipe (or it broke).
  virtual size_t read(std::span<char> buffer) = 0;
  // Waits for the child to end.
  virtual childExit wait() = 0;
  // Kills the child and the programs it started, from any thread; nothing once wait() has seen the
  // end, so a kill never reaches a process that is not ours any more.
  virtual void kill() = 0;
};

struct spawnRequest {
  std::string executable;          // the full path found by the search
  std::vector<std::string> argv;   // argv[0] is the program as the caller named it
  runOptions options;
};

// Started; standard input is the null device. The error is the bare system error.
Result<std::unique_ptr<spawnedChild>> spawnChild(const spawnRequest& request);

// runProgram over any search rules and child starter (tests give fakes of both).
struct programSearch;
using childStarter = std::function<Result<std::unique_ptr<spawnedChild>>(const spawnRequest&)>;
runResult runProgramWith(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                         runOptions options, const programSearch& search, const childStarter& start);

}  // namespace ombrix::platform
