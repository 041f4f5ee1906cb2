#include "platform/append_file.h"

#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/strings.h"

namespace ombrix::platform {
namespace fs = std::filesystem;

namespace {
fs::path toPath(const std::string& s) {
#ifdef _WIN32
  return fs::path(widen(s));
#else
  return fs::path(s);
#endif
}
}  // namespace

#ifdef _WIN32
namespace {
Error lastError(const std::string& what) {
  DWORD e = GetLastError();
  return Error(what + ": " + std::system_category().message(static_cast<int>(e)), static_cast<int>(e));
}
}  // namespace

Result<appendFile> appendFile::open(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open " + path));
  appendFile f;
  f.h_ = h;
  return f;
}
appendFile::appendFile(appendFile&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
appendFile& appendFile::operator=(appendFile&& o) noexcept {
  if (this != &o) {
    close();
    h_ = std::exchange(o.h_, nullptr);
  }
  return *this;
}
bool appendFile::isOpen() const { return h_ != nullptr; }
Status appendFile::write(std::string_view data) {
  if (!h_) return fail("write: file not open");
  while (!data.empty()) {
    DWORD n = 0;
    if (!WriteFile(static_cast<HANDLE>(h_), data.data(), static_cast<DWORD>(data.size()), &n, nullptr))
      return fail(lastError("write"));
    data.remove_prefix(n);
  }
  return ok();
}
void appendFile::close() {
  if (h_) CloseHandle(static_cast<HANDLE>(std::exchange(h_, nullptr)));
}
Status renameReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail(lastError("rename " + from + " " + to));
  return ok();
}
#else
Result<appendFile> appendFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    return fail("open " + path + ": " + std::generic_category().message(e), e);
  }
  appendFile f;
  f.fd_ = fd;
  return f;
}
appendFile::appendFile(appendFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
appendFile& appendFile::operator=(appendFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
bool appendFile::isOpen() const { return fd_ >= 0; }
Status appendFile::write(std::string_view data) {
  if (fd_ < 0) return fail("write: file not open");
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return fail("write: " + std::generic_category().message(e), e);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}
void appendFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}
Status renameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    return fail("rename " + from + " " + to + ": " + std::generic_category().message(e), e);
  }
  return ok();
}
#endif

Result<uint64_t> fileSize(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(toPath(path), ec);
  if (ec) return fail("stat " + path + ": " + ec.message(), ec.value());
  return static_cast<uint64_t>(n);
}

Status makeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(toPath(path), ec);
  if (ec) return fail("mkdir " + path + ": " + ec.message(), ec.value());
  return ok();
}

}  // namespace ombrix::platform
