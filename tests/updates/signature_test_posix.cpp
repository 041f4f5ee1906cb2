/*
 * Expects the installer signature check to accept an ordinary system program on POSIX.
 */
#include <gtest/gtest.h>

#include "updates/signature.h"

namespace ombrix::updates {
namespace {

TEST(VerifyInstallerSignature, LinuxHasNoSignaturesToCheck) { EXPECT_TRUE(verifyInstallerSignature("/bin/true")); }

}  // namespace
}  // namespace ombrix::updates
