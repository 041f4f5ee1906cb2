/*
 * Works out where the helper's folder and helper.json lie, from LOCALAPPDATA or else the fallback,
 * without creating either.
 */
#include "helper/user_env.h"

#include "helper/fs_path.h"
#include "platform/files.h"
#include "helper/helper_info.h"

namespace ombrix::helper {

std::string helperFolder() {
  std::string base = userEnv("LOCALAPPDATA");
  if (base.empty()) base = fallbackAppDataFolder();
  return platform::joinPath(base, "Ombrix");
}

std::string helperInfoPath() { return platform::joinPath(helperFolder(), kHelperInfoName); }

}  // namespace ombrix::helper
