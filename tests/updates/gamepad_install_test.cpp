#include "updates/gamepad_install.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/log.h"
#include "updates/gamepad_driver.h"

namespace ombrix::updates {
namespace {

using testsupport::memoryLog;

platform::runResult exited(int code, std::string output = "") {
  platform::runResult r;
  r.output = std::move(output);
  if (code != 0) r.status = fail("exit status " + std::to_string(code), code, errorKind::exitStatus);
  return r;
}

// The functions in ops capture this, so a rig must stay where it was built: a copy would still
// write to the first one.
struct gamepadRig {
  memoryLog log;
  std::optional<std::string> signatureProblem;
  platform::runResult result;
  // Takes effect only once runs is above zero, so the driver is missing until the installer has
  // been started.
  bool installedAfter = true;
  std::string ranProgram;
  std::vector<std::string> ranArgs;
  int runs = 0;
  gamepadInstallOps ops{[this](const std::string&) -> Status {
                          if (signatureProblem) return fail(*signatureProblem);
                          return ok();
                        },
                        [this](const Context&, const std::string& program, const std::vector<std::string>& args) {
                          runs++;
                          ranProgram = program;
                          ranArgs = args;
                          return result;
                        },
                        [this] { return runs > 0 && installedAfter; }};
};

TEST(InstallGamepadDriver, RunsTheInstallerSilentlyAndAcceptsItsSuccessCodes) {
  struct aCase {
    platform::runResult run;
    bool installed;
    std::string want;  // empty: success
  };
  // 0, 3010 and 1641 pass, but only with the driver present afterwards. The row that could not
  // start carries 3010 as its error number and still fails, so the number alone is not enough.
  // Output is trimmed before it joins the message; when empty, the separating space remains.
  for (const aCase& c : std::vector<aCase>{
           {exited(0), true, ""},
           {exited(3010), true, ""},
           {exited(1641), true, ""},
           {exited(1603, "  Fatal error during installation.\r\n"), true,
            "driver installer failed: exit status 1603 Fatal error during installation."},
           {exited(1), true, "driver installer failed: exit status 1 "},
           {{"", fail("fork/exec C:\\x.exe: The system cannot find the file specified.", 3010)}, true,
            "driver installer failed: fork/exec C:\\x.exe: The system cannot find the file specified. "},
           {exited(3010), false, "the controller driver did not install"},
           {exited(0), false, "the controller driver did not install"},
       }) {
    gamepadRig r;
    r.result = c.run;
    r.installedAfter = c.installed;
    SCOPED_TRACE(c.want);
    auto st = installGamepadDriver(Context::background(), "C:\\update\\ViGEmBus-setup.exe", r.log, r.ops);
    EXPECT_EQ(r.ranProgram, "C:\\update\\ViGEmBus-setup.exe");
    EXPECT_EQ(r.ranArgs, (std::vector<std::string>{"/exenoui", "/qn", "/norestart"}));
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.want);
    }
  }
}

TEST(InstallGamepadDriver, AnUnsignedInstallerNeverRuns) {
  gamepadRig r;
  // The run would have succeeded, so only the signature can be the cause of the refusal.
  r.result = exited(0);
  r.signatureProblem = "it carries no signature (0x800B0100)";
  auto st = installGamepadDriver(Context::background(), "ViGEmBus-setup.exe", r.log, r.ops);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "refused to run the controller driver installer: it carries no signature (0x800B0100)");
  EXPECT_EQ(r.runs, 0);
}

}  // namespace
}  // namespace ombrix::updates
