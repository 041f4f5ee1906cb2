// Which host executable runs: the copy next to the agent, or a newer installed update.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::host {

struct hostUpdateInfo {
  std::string version;  // empty when there is no update
  std::string path;
};

struct hostRun {
  std::string path;
  std::string version;
};

// "Host" in the data directory; made (0700) and locked down on every call.
std::string hostDataDir();
// "host" in the data directory: on the box the same folder as hostDataDir, names being case-insensitive.
std::string hostUpdateDir();
// "ombrix-host.exe" beside the agent's executable; empty when the agent cannot find itself.
std::string hostPath();

// The update named by "VERSION" in the folder, when its executable exists there.
hostUpdateInfo hostUpdate(const std::string& updateDir);
hostUpdateInfo hostUpdate();
// The update when it is newer than the embedded version, else the copy with the embedded version.
hostRun hostToRun(const std::string& copyPath, const hostUpdateInfo& update, std::string_view embeddedVersion);
hostRun hostToRun(const std::string& copyPath);
std::string installedHostVersion();

// Renames an update executable that cannot start to its name + ".bad", so that hostUpdate no longer
// finds it; the next update's clean-up removes it. Returns the new path.
Result<std::string> setAsideHostUpdate(const std::string& updatePath);

}  // namespace ombrix::host
