#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/path.h"
#include "platform/sys_error.h"

namespace ombrix::platform {

// The mode applies only when the file is created, and the umask narrows it; an existing file keeps
// its own.
Result<openFile> openFile::open(const std::string& path, access how, bool executable) {
  int flags = O_RDONLY;
  if (how == access::replace) flags = O_WRONLY | O_CREAT | O_TRUNC;
  // With O_APPEND each write lands at the current end of the file, whatever offset seekTo has set.
  if (how == access::append) flags = O_WRONLY | O_APPEND | O_CREAT;
  int fd = ::open(toPath(path).c_str(), flags | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return fail(lastSystemError("open " + path));
  openFile f;
  f.path_ = path;
  f.h_.reset(fd);
  return f;
}

// May return fewer bytes than the buffer holds. 0 means the end of the file, or an empty buffer.
Result<size_t> openFile::readSome(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(h_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(lastSystemError("read " + path_));
  }
}

Result<uint64_t> openFile::size() {
  struct stat st {};
  if (::fstat(h_.get(), &st) != 0) return fail(lastSystemError("stat " + path_));
  return static_cast<uint64_t>(st.st_size);
}

Status openFile::seekTo(uint64_t offset) {
  if (::lseek(h_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(lastSystemError("seek " + path_));
  return ok();
}

// write may take only part of the data, so the part taken is dropped and the rest is tried again:
// of 10 bytes with 4 taken, 6 remain. An error midway leaves the earlier bytes in the file.
Status openFile::writeAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(h_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(lastSystemError("write " + path_));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

Status openFile::sync() {
  if (::fsync(h_.get()) != 0) return fail(lastSystemError("sync " + path_));
  return ok();
}

Status openFile::close() {
  if (int e = h_.closeReporting(); e != 0) return fail(systemError("close " + path_, e));
  return ok();
}

Status renameReplace(const std::string& from, const std::string& to) {
  if (::rename(toPath(from).c_str(), toPath(to).c_str()) != 0) return fail(lastSystemError("rename " + from + " " + to));
  // The rename lives in the folder's entries: it is on the disk once the folder is. The rename has
  // happened either way, so a folder that cannot be flushed does not turn it into a failure.
  std::string folder = toPath(to).parent_path().string();
  scopedFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
  return ok();
}

bool openFile::missingFileError(const Error& e) { return e.code() == ENOENT; }

}  // namespace ombrix::platform
