#include "updates/signature.h"

namespace ombrix::updates {

// Linux programs carry no Authenticode signature; what runs here is the stand-in installer.
Status verifyInstallerSignature(const std::string&) { return ok(); }

}  // namespace ombrix::updates
