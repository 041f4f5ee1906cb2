// Whether a downloaded program carries a valid signature from a trusted publisher, checked before the
// agent runs it with its own rights.
#pragma once

#include <string>

#include "base/error.h"

namespace ombrix::updates {

// Windows: the file's Authenticode signature through WinVerifyTrust, the chain checked for revocation.
// Linux has no Authenticode: its stand-in installers are accepted as they are.
Status verifyInstallerSignature(const std::string& path);

}  // namespace ombrix::updates
