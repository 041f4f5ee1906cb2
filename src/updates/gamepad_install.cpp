#include "updates/gamepad_install.h"

#include <algorithm>

#include "base/strings.h"
#include "updates/gamepad_driver.h"
#include "updates/signature.h"

namespace ombrix::updates {

bool gamepadInstallerSucceeded(const platform::runResult& run) {
  // Only an exit status counts: an error code from a failed start is no answer of the installer's.
  auto code = platform::exitCode(run);
  return code && std::ranges::find(kGamepadInstallerSuccessCodes, *code) != kGamepadInstallerSuccessCodes.end();
}

Status installGamepadDriver(const Context& ctx, const std::string& installer, Logger&, const gamepadInstallOps& ops) {
  // It may come without a checksum and runs with the agent's rights: only a signed installer runs.
  if (auto st = ops.verifySignature(installer); !st)
    return failWrap("refused to run the controller driver installer", st.error());
  std::vector<std::string> args(kGamepadInstallerArgs.begin(), kGamepadInstallerArgs.end());
  auto run = ops.run(ctx, installer, args);
  if (!gamepadInstallerSucceeded(run)) {
    const Error& cause = run.status.error();  // exit code 0 always succeeds, so this is an error
    return fail(Error::withCause("driver installer failed: " + cause.text() + " " + std::string(trimSpace(run.output)),
                                 cause));
  }
  if (!ops.installed()) return fail("the controller driver did not install");
  return ok();
}

gamepadInstallOps realGamepadInstallOps() {
  return {verifyInstallerSignature,
          [](const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
            return platform::runProgram(ctx, program, args);
          },
          gamepadDriverInstalled};
}

Status installGamepadDriver(const Context& ctx, const std::string& installer, Logger& log) {
  return installGamepadDriver(ctx, installer, log, realGamepadInstallOps());
}

}  // namespace ombrix::updates
