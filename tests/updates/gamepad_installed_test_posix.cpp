// The Linux stand-in of the driver's service key: a marker in the data directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/tempdir.h"
#include "platform/files.h"
#include "updates/gamepad_driver.h"
#include "updates/gamepad_install.h"
#include "updates/signature.h"

namespace ombrix::updates {
namespace {

// Points ProgramData at a temporary directory, so the marker's path can be foretold and no real
// one is seen. Its existence alone decides: the file written here is empty.
TEST(GamepadDriverInstalled, FollowsTheStandInInstallersMarker) {
  testing::tempDir dir;
  const char* before = std::getenv("ProgramData");
  // Copied at once, because setenv may invalidate the text getenv returned. Later the pointer only
  // tells an unset variable from an empty one.
  std::string saved = before ? before : "";
  ::setenv("ProgramData", dir.str().c_str(), 1);
  EXPECT_EQ(gamepadStandInMarker(), platform::joinPath(dir.file("Ombrix"), "ViGEmBus.service"));
  EXPECT_FALSE(gamepadDriverInstalled());
  std::filesystem::create_directories(dir.file("Ombrix"));
  std::ofstream(gamepadStandInMarker()) << "";
  EXPECT_TRUE(gamepadDriverInstalled());
  if (before) ::setenv("ProgramData", saved.c_str(), 1); else ::unsetenv("ProgramData");
}

TEST(VerifyInstallerSignature, LinuxHasNoSignaturesToCheck) { EXPECT_TRUE(verifyInstallerSignature("/bin/true")); }

}  // namespace
}  // namespace ombrix::updates
