/*
 * Puts a downloaded host into the update folder under a name that carries its version, and records
 * that version in a file beside it. The version is checked before it becomes part of a path, then
 * the folder is prepared, the executable moved in, the version file replaced and older executables
 * deleted. That order matters: the version file must not name an executable that is not there yet,
 * and the old one must stay until the new one is named.
 */
#include "updates/host_update.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "host/host_version.h"
#include "host/install.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/sys_error.h"

namespace ombrix::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHostPrefix = "ombrix-host-";

Status writeVersionFile(const std::string& path, const std::string& version) {
  std::string tmp = path + ".tmp";
  // The steps sit in a lambda so that each early return closes f before the removal below, which
  // Windows could refuse for an open file.
  auto st = [&]() -> Status {
    auto f = platform::openFile::open(tmp, platform::openFile::access::replace);
    if (!f) return fail(f.error());
    std::error_code ec;
    // The permissions are narrowed to the owner while the file is still empty, before the version
    // is written.
    fs::permissions(platform::toPath(tmp), fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) return fail(platform::systemError("chmod " + tmp, ec));
    if (auto w = f->writeAll(version); !w) return w;
    if (auto s = f->sync(); !s) return s;
    if (auto c = f->close(); !c) return c;
    return platform::renameReplace(tmp, path);
  }();
  if (!st) {
    std::error_code ec;
    fs::remove(platform::toPath(tmp), ec);
  }
  return st;
}

}  // namespace

bool usableHostVersion(const std::string& version) {
  // Names of dots alone, such as "..", are turned away here because the loop below accepts dots
  // one by one.
  if (version.empty() || version.find_first_not_of('.') == std::string::npos) return false;
  for (char c : version) {
    // Slashes, backslashes, colons and spaces are not in the list, so "1.2.0-rc1" passes and
    // "../1.2" does not.
    bool fine = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                c == '-' || c == '+' || c == '_';
    if (!fine) return false;
  }
  return true;
}

Status installHostUpdate(const std::string& downloaded, const std::string& version, Logger& log,
                         const std::string& updateDir) {
  // The version comes from the feed and becomes a file name: nothing that could leave the folder.
  if (!usableHostVersion(version)) return fail(fmt::format("the streamer version {:?} cannot name a file", version));
  std::error_code ec;
  fs::path dir = platform::toPath(updateDir);
  fs::create_directories(dir, ec);
  if (ec) return fail(platform::systemError("mkdir " + updateDir, ec));
  fs::permissions(dir, fs::perms::owner_all, ec);  // 0700 where there are permissions
  host::lockDown(updateDir);

  std::string name = std::string(kHostPrefix) + version + ".exe";
  std::string exe = platform::joinPath(updateDir, name);
  // The executable is in place before the version file names it.
  if (auto st = platform::renameReplace(downloaded, exe); !st) return st;
  // If this fails, the new executable stays in the folder but VERSION still names the previous
  // one, whose file has not been removed.
  if (auto st = writeVersionFile(platform::joinPath(updateDir, "VERSION"), version); !st) return st;

  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = platform::fromPath(it->path().filename());
    // The prefix test spares VERSION and unrelated files; comparing with name spares the
    // executable just installed.
    if (!file.starts_with(kHostPrefix) || file == name) continue;
    std::error_code rec;
    fs::remove(it->path(), rec);  // a host still running from it keeps it until a later update
  }
  log.Printf("host: update {} installed", version);
  return ok();
}

Status installHostUpdate(const std::string& downloaded, const std::string& version, Logger& log) {
  return installHostUpdate(downloaded, version, log, host::hostUpdateDir());
}

}  // namespace ombrix::updates
