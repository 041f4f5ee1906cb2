#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "helper/user_env.h"
#include "helper/fs_path.h"
#include "platform/files.h"
#include "platform/environment.h"

namespace ombrix::helper {
namespace {

// A folder that is ours alone: owned by this user and closed to everyone else.
bool privateFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && path[0] == '/' && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Requests look it up at once: the reentrant form, not getpwuid's one shared record.
std::string homeFolder() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir && pw.pw_dir[0] == '/')
    return pw.pw_dir;
  return userEnv("HOME");
}

}  // namespace

std::string userEnv(const char* name) { return platform::environmentVariable(name); }

std::string fallbackAppDataFolder() {
  if (std::string runtime = userEnv("XDG_RUNTIME_DIR"); privateFolder(runtime)) return runtime;
  if (std::string run = "/run/user/" + std::to_string(::getuid()); privateFolder(run)) return run;
  return homeFolder();
}

std::string fallbackDesktopFolder() {
  std::string profile = userEnv("USERPROFILE");
  if (profile.empty()) profile = homeFolder();
  return platform::joinPath(profile, "Desktop");
}

}  // namespace ombrix::helper
