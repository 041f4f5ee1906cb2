// The real check refuses what carries no signature; this test program is such a file.
#include "updates/signature.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/tempdir.h"
#include "platform/process.h"
#include "updates/gamepad_driver.h"

namespace ombrix::updates {
namespace {

// Two error texts are accepted, since the refusal may report a missing signature or an untrusted
// one.
TEST(VerifyInstallerSignature, RefusesAnUnsignedProgram) {
  auto self = platform::ownExecutablePath();
  ASSERT_TRUE(self);
  auto st = verifyInstallerSignature(*self);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("it carries no signature") ||
              st.error().text().starts_with("its signature is not trusted"))
      << st.error().text();
}

TEST(VerifyInstallerSignature, RefusesAMissingOrGarbledFile) {
  testing::tempDir dir;
  // "MZ" is how a Windows program begins, so the file passes for one only in its first two bytes.
  std::ofstream(dir.file("setup.exe"), std::ios::binary) << "MZ not really a program";
  EXPECT_FALSE(verifyInstallerSignature(dir.file("setup.exe")));
  EXPECT_FALSE(verifyInstallerSignature(dir.file("missing.exe")));
}

// Reads the state of the machine that runs the test, so it needs one without the driver.
TEST(GamepadDriverInstalled, FalseWithoutTheServiceKey) { EXPECT_FALSE(gamepadDriverInstalled()); }

}  // namespace
}  // namespace ombrix::updates
