// The command line: which role this process plays, and the commands people type.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/helper_flags.h"

namespace ombrix::core {

// What each command does; main fills in the real ones, tests put fakes in.
struct commandSet {
  std::function<Result<bool>()> isService;  // started by the service manager?
  std::function<void()> runService;         // the service dispatcher
  std::function<int()> run;                 // the agent in the console; returns the exit code
  std::function<Status()> install;
  std::function<Status()> uninstall;
  std::function<Status(const helperOptions&)> runHelper;
  // Returns the line that tells what was queued.
  std::function<Result<std::string>(const std::vector<std::string>&)> runSendTo;
  std::function<void(const std::string&)> showError;  // the "Send to" client's message box
};

// args are the words after the program name. Returns the process's exit code.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const commandSet& commands);

}  // namespace ombrix::core
