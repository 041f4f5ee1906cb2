/*
 * Locates the host's folders and executables and decides which executable runs. hostUpdate reads
 * an installed update from disk, hostToRun weighs it against the embedded version, and the short
 * overloads fill in the real paths. Nothing is cached, so each call sees the files as they are
 * then.
 */
#include "host/host_version.h"

#include <system_error>
#include <filesystem>

#include "base/strings.h"
#include "base/version.h"
#include "shared/config.h"
#include "host/embedded.h"
#include "host/install.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"

namespace ombrix::host {

std::string hostDataDir() {
  std::string dir = platform::joinPath(dataDir(), "Host");
  std::error_code ec;
  std::filesystem::create_directories(platform::toPath(dir), ec);  // a failure shows when the host cannot write there
  // Repeated on every call, so a folder that already existed is locked down too.
  lockDown(dir);
  return dir;
}

std::string hostUpdateDir() { return platform::joinPath(dataDir(), "host"); }

std::string hostPath() {
  auto self = platform::ownExecutablePath();
  if (!self || self->empty()) return "";
  return platform::joinPath(platform::dirName(*self), "ombrix-host.exe");
}

// A VERSION file holding "0.10.3" and a line break leads to "ombrix-host-0.10.3.exe". If either
// file is missing the result is empty, which hostToRun reads as no update.
hostUpdateInfo hostUpdate(const std::string& updateDir) {
  auto text = platform::readFile(platform::joinPath(updateDir, "VERSION"));
  if (!text) return {};
  std::string version(trimSpace(*text));
  std::string path = platform::joinPath(updateDir, "ombrix-host-" + version + ".exe");
  if (!platform::fileExists(path)) return {};
  return {version, path};
}

hostUpdateInfo hostUpdate() { return hostUpdate(hostUpdateDir()); }

hostRun hostToRun(const std::string& copyPath, const hostUpdateInfo& update, std::string_view embeddedVersion) {
  // The update must be strictly newer; at equal versions the copy runs.
  if (!update.version.empty() && newerVersion(update.version, embeddedVersion)) return {update.path, update.version};
  return {copyPath, std::string(embeddedVersion)};
}

hostRun hostToRun(const std::string& copyPath) {
  return hostToRun(copyPath, hostUpdate(), embeddedHostVersion());
}

std::string installedHostVersion() { return hostToRun(hostPath()).version; }

Result<std::string> setAsideHostUpdate(const std::string& updatePath) {
  std::string bad = updatePath + ".bad";
  if (auto moved = platform::renameFile(updatePath, bad); !moved) return fail(moved.error());
  return bad;
}

}  // namespace ombrix::host
