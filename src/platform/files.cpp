#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/strings.h"

namespace ombrix::platform {
namespace fs = std::filesystem;

namespace {


#ifdef _WIN32
// The system's message without the line break FormatMessage ends it with.
std::string winMessage(DWORD e) { return std::string(trimSpace(std::system_category().message(static_cast<int>(e)))); }

Status writeData(const std::string& tmp, std::string_view data, bool sync, bool /*executable*/) {
  HANDLE h = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return fail("open " + tmp + ": " + winMessage(e), static_cast<int>(e));
  }
  Status st;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0 && st) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) {
      DWORD e = GetLastError();
      st = fail("write " + tmp + ": " + winMessage(e), static_cast<int>(e));
    }
    p += written;
    left -= written;
  }
  if (st && sync && !FlushFileBuffers(h)) {
    DWORD e = GetLastError();
    st = fail("sync " + tmp + ": " + winMessage(e), static_cast<int>(e));
  }
  CloseHandle(h);
  return st;
}

Status renameData(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = GetLastError();
    return fail("rename " + from + " " + to + ": " + winMessage(e),
                static_cast<int>(e));
  }
  return ok();
}
#else
Status writeData(const std::string& tmp, std::string_view data, bool sync, bool executable) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) {
    int e = errno;
    return fail("open " + tmp + ": " + std::generic_category().message(e), e);
  }
  Status st;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      st = fail("write " + tmp + ": " + std::generic_category().message(e), e);
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (st && sync && ::fsync(fd) != 0) {
    int e = errno;
    st = fail("sync " + tmp + ": " + std::generic_category().message(e), e);
  }
  if (::close(fd) != 0 && st) {
    int e = errno;
    st = fail("close " + tmp + ": " + std::generic_category().message(e), e);
  }
  return st;
}

Status renameData(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    return fail("rename " + from + " " + to + ": " + std::generic_category().message(e), e);
  }
  return ok();
}
#endif

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, std::string_view suffix) {
  std::error_code ec;
  auto dir = fs::path(path).parent_path();
  if (!dir.empty()) fs::create_directories(dir, ec);  // a failure shows up when the file is opened
  std::string tmp = path + std::string(suffix);
  if (auto st = writeData(tmp, data, true, false); !st) {
    fs::remove(tmp, ec);
    return st;
  }
  if (auto st = renameData(tmp, path); !st) {
    fs::remove(tmp, ec);
    return st;
  }
  return ok();
}

Status writeFile(const std::string& path, std::string_view data, bool executable) {
  return writeData(path, data, false, executable);
}

Status renameFile(const std::string& from, const std::string& to) { return renameData(from, to); }

Result<std::string> readFile(const std::string& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return fail("open " + path + ": " + winMessage(e), static_cast<int>(e));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return fail("read " + path + ": " + winMessage(e), static_cast<int>(e));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
#else
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return fail("open " + path + ": " + std::generic_category().message(e), e);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail("read " + path + ": " + std::generic_category().message(e), e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
#endif
}

bool fileHolds(const std::string& path, std::string_view data) {
  std::error_code ec;
  auto size = fs::file_size(fs::path(path), ec);
  if (ec || size != data.size()) return false;
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return false;
  std::string buf(65536, '\0');
  size_t at = 0;
  while (at < data.size()) {
    size_t want = std::min(buf.size(), data.size() - at);
    if (!in.read(buf.data(), static_cast<std::streamsize>(want))) return false;
    if (std::string_view(buf.data(), want) != data.substr(at, want)) return false;
    at += want;
  }
  return in.peek() == std::char_traits<char>::eof();
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

std::string joinPath(std::string_view a, std::string_view b) {
  fs::path p = fs::path(std::string(a)) / fs::path(std::string(b));
  return p.lexically_normal().string();
}

std::string dirName(std::string_view path) { return fs::path(std::string(path)).parent_path().string(); }
std::string baseName(std::string_view path) { return fs::path(std::string(path)).filename().string(); }

}  // namespace ombrix::platform
