#include "helper/user_env.h"

#include "helper/fs_path.h"
#include "helper/helper_info.h"

namespace ombrix::helper {

std::string helperFolder() {
  std::string base = userEnv("LOCALAPPDATA");
  if (base.empty()) base = fallbackAppDataFolder();
  return joinUnder(base, "Ombrix");
}

std::string helperInfoPath() { return joinUnder(helperFolder(), kHelperInfoName); }

}  // namespace ombrix::helper
