/*
 * Both runners hand the same argument list to runProgram and differ only in their options; the
 * script travels as one argument after -Command, and no quoting is added to it here.
 */
#include "platform/powershell.h"

#include <string>
#include <vector>

namespace ombrix::platform {
namespace {

std::vector<std::string> powershellArgs(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)};
}

}  // namespace

runResult powershell(const Context& ctx, std::string_view script) {
  return runProgram(ctx, "powershell.exe", powershellArgs(script));
}

runResult hiddenPowerShell(const Context& ctx, std::string_view script) {
  runOptions options;
  options.noWindowFlag = true;
  options.stdoutOnly = true;
  return runProgram(ctx, "powershell.exe", powershellArgs(script), options);
}

}  // namespace ombrix::platform
