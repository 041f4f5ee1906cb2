// Running programs: hidden window, null standard input, standard output and error collected together
// in the order written, killed when the caller's context ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ombrix::platform {

struct runResult {
  std::string output;
  Status status;  // none only for exit code 0; "exit status N", or why it could not start
};

struct runOptions {
  bool noWindowFlag = false;  // CREATE_NO_WINDOW as well as a hidden window
  bool stdoutOnly = false;    // collect standard output only, standard error to the null device
};

// The program's exit code when it ran to its end (0 for success); none when it could not start, was
// killed or ended by a signal.
std::optional<int> exitCode(const runResult& run);

// program is looked up on the search path when it has no folder part.
runResult runProgram(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                     runOptions options = {});

// The one way programs and scripts are run, as callers take it: the system's runner in the agent, a
// recording fake in tests.
using programRunner =
    std::function<runResult(const Context&, const std::string& program, const std::vector<std::string>& args)>;
using scriptRunner = std::function<runResult(const Context&, std::string_view script)>;
// runProgram as a programRunner.
programRunner systemProgramRunner();

// The agent's own executable and process.
Result<std::string> ownExecutablePath();
uint32_t ownProcessId();

}  // namespace ombrix::platform
