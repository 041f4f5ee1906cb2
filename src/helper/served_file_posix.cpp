/*
 * Serves a file through one descriptor held for the object's life. The modification time is taken
 * once in open, while size asks the system again on each call, so a file that grows shows its new
 * length beside its old time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "helper/served_file.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {
Error sysError(const std::string& what, int e) { return platform::systemError(what, e); }
}  // namespace

Result<std::unique_ptr<servedFile>> servedFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open " + path, errno));
  std::unique_ptr<servedFile> f(new servedFile());
  // Owned from here on, so the early returns below close the descriptor.
  f->h_.reset(fd);
  f->path_ = path;
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(sysError("stat " + path, errno));
  // Opening a directory read-only succeeds on POSIX, so it is turned away here instead of at the
  // first read.
  if (S_ISDIR(st.st_mode)) return fail(sysError("read " + path, EISDIR));
  f->modified_ = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return f;
}

Result<int64_t> servedFile::size() {
  struct stat st;
  if (::fstat(h_.get(), &st) != 0) return fail(sysError("stat " + path_, errno));
  return static_cast<int64_t>(st.st_size);
}

Result<size_t> servedFile::readAt(int64_t offset, char* buf, size_t n) {
  for (;;) {
    // pread takes its own offset and leaves the descriptor's position alone. It may return fewer
    // than n bytes, and 0 means end of file; only an interrupted call is repeated.
    ssize_t got = ::pread(h_.get(), buf, n, offset);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail(sysError("read " + path_, errno));
  }
}

}  // namespace ombrix::helper
