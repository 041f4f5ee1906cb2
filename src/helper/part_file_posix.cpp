/*
 * The POSIX calls under partFile and the rename and remove helpers; failures come back as errno
 * values, which the portable layer turns into text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "helper/part_file.h"

namespace ombrix::helper {

int partFile::openNative(const std::string& path, platform::scopedNativeFile& into) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  into.reset(fd);
  return 0;
}

int partFile::writeSomeNative(std::string_view data, size_t& written) {
  for (;;) {
    ssize_t n = ::write(h_.get(), data.data(), data.size());
    if (n >= 0) {
      written = static_cast<size_t>(n);
      return 0;
    }
    // A signal can interrupt the write before any byte is taken; that is retried, not reported.
    if (errno != EINTR) return errno;
  }
}

// Some file systems report a failed write only here.
int partFile::closeNative() { return h_.closeReporting(); }

void removeFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

int renameOverNative(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace ombrix::helper
