#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "helper/outbox/served_file.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {
Error servedError(const std::string& what, int e) { return platform::systemError(what, e); }

bool plainName(const std::string& n) { return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos; }
}  // namespace

Result<std::unique_ptr<servedFile>> servedFile::open(const std::string& root, const std::vector<std::string>& below) {
  std::string full = root;
  for (const auto& b : below) full += "/" + b;
  platform::scopedFd fd;
  if (below.empty()) {
    fd.reset(::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  } else {
    // From the sent folder down, one entry at a time, so that a link put anywhere below it later
    // leads nowhere.
    for (const auto& b : below) {
      if (!plainName(b)) return fail(servedError("open " + full, EINVAL));
    }
    platform::scopedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(servedError("open " + full, errno));
    for (size_t i = 0; i + 1 < below.size(); ++i) {
      int next = ::openat(dir.get(), below[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return fail(servedError("open " + full, errno));
      dir.reset(next);
    }
    fd.reset(::openat(dir.get(), below.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  if (!fd) return fail(servedError("open " + full, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(servedError("stat " + full, errno));
  if (!S_ISREG(st.st_mode)) return fail(Error("open " + full + ": not a regular file"));
  // Reads wait as usual again.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(servedError("open " + full, errno));
  std::unique_ptr<servedFile> f(new servedFile());
  f->h_ = std::move(fd);
  f->path_ = full;
  f->modified_ = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return f;
}

Result<int64_t> servedFile::size() {
  struct stat st;
  if (::fstat(h_.get(), &st) != 0) return fail(servedError("stat " + path_, errno));
  return static_cast<int64_t>(st.st_size);
}

Result<size_t> servedFile::readAt(int64_t offset, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::pread(h_.get(), buf, n, offset);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail(servedError("read " + path_, errno));
  }
}

}  // namespace ombrix::helper
