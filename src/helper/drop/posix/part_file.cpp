/*
 * Carries out partFile's operations and the file renames and removals with POSIX calls, returning
 * 0 or errno. The open functions hand the descriptor to the scoped holder, and the later calls
 * work on that one descriptor and its offset.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "helper/drop/part_file.h"

namespace ombrix::helper {

int partFile::openNative(const std::string& path, platform::scopedNativeFile& into) {
  // O_NOFOLLOW makes the open fail when the last path element is a link, so no file elsewhere is
  // truncated through it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  into.reset(fd);
  return 0;
}

int partFile::openKeepingNative(const std::string& path, platform::scopedNativeFile& into) {
  // Without O_TRUNC the bytes already there survive.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  into.reset(fd);
  return 0;
}

int partFile::truncateNative(int64_t size) {
  if (::ftruncate(h_.get(), static_cast<off_t>(size)) != 0) return errno;
  // ftruncate leaves the offset alone; without the seek, a write after cutting back would leave a
  // hole.
  if (::lseek(h_.get(), static_cast<off_t>(size), SEEK_SET) < 0) return errno;
  return 0;
}

int partFile::writeSomeNative(std::string_view data, size_t& written) {
  for (;;) {
    ssize_t n = ::write(h_.get(), data.data(), data.size());
    if (n >= 0) {
      written = static_cast<size_t>(n);
      return 0;
    }
    // A signal before any byte was written is no failure, so the call is repeated. A short count
    // is left to partFile::write.
    if (errno != EINTR) return errno;
  }
}

int partFile::closeNative() { return h_.closeReporting(); }

void removeFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

int removeFileNative(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int renameNoReplaceNative(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes can mean that the flag or the call is unsupported; others, such as EEXIST for
  // a taken name, are final.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails when the name is taken, as one step too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

bool isExistsCode(int code) { return code == EEXIST; }
bool isNotFoundCode(int code) { return code == ENOENT; }

int renameOverNative(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace ombrix::helper
