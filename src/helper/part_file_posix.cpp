#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "helper/part_file.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {
Error sysError(const std::string& what, int e) { return platform::systemError(what, e); }
}  // namespace

Result<partFile> partFile::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(sysError("open " + path, errno));
  partFile f;
  f.path_ = path;
  f.h_.reset(fd);
  return f;
}

Status partFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(h_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write " + path_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

Status partFile::close() {
  if (int e = h_.closeReporting(); e != 0) return fail(sysError("close " + path_, e));
  return ok();
}

void removeFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

Status renameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(sysError("rename " + from + " " + to, errno));
  return ok();
}

}  // namespace ombrix::helper
