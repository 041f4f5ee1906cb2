/*
 * Serves a file through one Windows handle held for the object's life. The modification time is
 * read once in open; size and readAt ask the system on each call.
 */
#include <windows.h>

#include <system_error>

#include "base/strings.h"
#include "helper/served_file.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {
Error winError(const std::string& what, DWORD e) { return platform::systemError(what, static_cast<int>(e)); }
}  // namespace

Result<std::unique_ptr<servedFile>> servedFile::open(const std::string& path) {
  // Sharing all three ways lets other programs write, rename or delete the file while it is being
  // served.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(winError("open " + path, GetLastError()));
  std::unique_ptr<servedFile> f(new servedFile());
  f->h_.reset(h);
  f->path_ = path;
  FILETIME written{};
  if (GetFileTime(f->h_.get(), nullptr, nullptr, &written)) {
    // 100-nanosecond steps since 1601-01-01.
    uint64_t ticks = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
    // An earlier time would wrap in the unsigned subtraction, so modified_ keeps its default.
    // 116444736010000000 ticks leave 10000000, which is one second after the Unix epoch.
    if (ticks > kUnixEpochTicks) {
      auto since = std::chrono::duration<int64_t, std::ratio<1, 10000000>>(static_cast<int64_t>(ticks - kUnixEpochTicks));
      f->modified_ = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    }
  }
  return f;
}

Result<int64_t> servedFile::size() {
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(h_.get(), &s)) return fail(winError("stat " + path_, GetLastError()));
  return static_cast<int64_t>(s.QuadPart);
}

Result<size_t> servedFile::readAt(int64_t offset, char* buf, size_t n) {
  // The offset travels in two 32-bit halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and Offset
  // is 0x40000000.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  // ReadFile counts in 32 bits, so one call reads at most 1 GiB; a caller wanting more must call
  // again.
  DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(h_.get(), buf, chunk, &got, &at)) {
    DWORD e = GetLastError();
    // With an explicit offset, reading at the end of the file is reported as an error; it becomes
    // 0 bytes here, as on POSIX.
    if (e == ERROR_HANDLE_EOF) return size_t{0};
    return fail(winError("read " + path_, e));
  }
  return static_cast<size_t>(got);
}

}  // namespace ombrix::helper
