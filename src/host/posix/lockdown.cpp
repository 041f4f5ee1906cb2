#include <sys/stat.h>

#include "host/install.h"

namespace ombrix::host {

// Only the agent's own user may open the folder.
void lockDown(const std::string& folder) { (void)::chmod(folder.c_str(), 0700); }

}  // namespace ombrix::host
