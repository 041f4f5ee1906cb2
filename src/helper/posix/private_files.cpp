/*
 * Creates folders and writes small files with POSIX calls, and turns a failed call's errno into a
 * Status that names the step and the path. Replacing a file goes through a temporary sibling:
 * open, restrict, write, sync if asked, close, rename. The first error is kept through the later
 * steps, and the sibling is unlinked on failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/private_files.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {

Error sysError(const std::string& what, int e) { return platform::systemError(what, e); }

}  // namespace

Status makeFolders(const std::string& path, unsigned mode) {
  for (size_t at = 1; at <= path.size(); ++at) {
    // Cuts the path at each slash and at its end, so "/a/b" makes "/a" (at = 2) and then "/a/b"
    // (at = 4). Starting at 1 skips a leading slash.
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    // EEXIST also comes back for a plain file, which the S_ISDIR check below catches for the full
    // path.
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return fail(sysError("mkdir " + part, errno));
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(sysError("mkdir " + path, errno));
  if (!S_ISDIR(st.st_mode)) return fail(sysError("mkdir " + path, ENOTDIR));
  return ok();
}

Status writePrivateFileAtomic(const std::string& path, std::string_view data, flushToDisk flush) {
  std::string tmp = path + ".tmp";
  platform::scopedFd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return fail(sysError("open " + tmp, errno));
  int fd = file.get();
  Status st;
  // The mode given to open counts only when the file is created, so a leftover .tmp would keep its
  // old permissions.
  if (::fchmod(fd, 0600) != 0) st = fail(sysError("chmod " + tmp, errno));
  while (st && !data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      st = fail(sysError("write " + tmp, errno));
      break;
    }
    // write may take fewer bytes than offered; the rest goes in the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (st && flush == flushToDisk::yes && ::fsync(fd) != 0) st = fail(sysError("sync " + tmp, errno));
  // Closed before the rename, since a late write error may surface only here.
  if (int e = file.closeReporting(); e != 0 && st) st = fail(sysError("close " + tmp, e));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail(sysError("rename " + tmp + " " + path, errno));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

Status touchPrivateFile(const std::string& path) {
  platform::scopedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!file) return fail(sysError("open " + path, errno));
  return ok();
}

}  // namespace ombrix::helper
