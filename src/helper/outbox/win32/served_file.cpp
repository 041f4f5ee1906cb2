#include <windows.h>

#include <system_error>
#include <vector>

#include "base/strings.h"
#include "helper/outbox/served_file.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {
Error servedError(const std::string& what, DWORD e) { return platform::systemError(what, static_cast<int>(e)); }

// The folders on the way stay open without delete sharing, so none of them can be renamed, removed
// or swapped for a link while the file below them is opened.
constexpr DWORD kShareButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Symbolic links and junctions; other reparse points (cloud placeholders, deduplicated files) are
// the file itself.
constexpr DWORD kNameSurrogateTag = 0x20000000;

bool plainName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\") == std::string::npos;
}

struct handleFacts {
  DWORD attributes = 0;
  DWORD tag = 0;
  BY_HANDLE_FILE_INFORMATION id{};
};

Result<handleFacts> factsOf(HANDLE h, const std::string& full) {
  handleFacts f;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    return fail(servedError("stat " + full, GetLastError()));
  f.attributes = tag.FileAttributes;
  f.tag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
  if (!GetFileInformationByHandle(h, &f.id)) return fail(servedError("stat " + full, GetLastError()));
  return f;
}

bool isLink(const handleFacts& f) {
  return (f.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (f.tag & kNameSurrogateTag);
}

bool sameFile(const handleFacts& a, const handleFacts& b) {
  return a.id.dwVolumeSerialNumber == b.id.dwVolumeSerialNumber && a.id.nFileIndexHigh == b.id.nFileIndexHigh &&
         a.id.nFileIndexLow == b.id.nFileIndexLow;
}

HANDLE openFile(const std::string& path, DWORD access, DWORD share, DWORD flags) {
  return CreateFileW(widen(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

}  // namespace

Result<std::unique_ptr<servedFile>> servedFile::open(const std::string& root, const std::vector<std::string>& below) {
  std::string full = root;
  for (const auto& b : below) full += "\\" + b;
  std::vector<platform::scopedHandle> way;
  platform::scopedHandle h;
  if (below.empty()) {
    // The sent file itself: it was chosen by this path, links followed.
    h.reset(openFile(root, GENERIC_READ, kShareAll, FILE_ATTRIBUTE_NORMAL));
    if (!h) return fail(servedError("open " + full, GetLastError()));
  } else {
    for (const auto& b : below) {
      if (!plainName(b)) return fail(servedError("open " + full, ERROR_INVALID_NAME));
    }
    std::string at = root;
    way.emplace_back(
        openFile(root, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareButDelete, FILE_FLAG_BACKUP_SEMANTICS));
    if (!way.back()) return fail(servedError("open " + full, GetLastError()));
    for (size_t i = 0; i + 1 < below.size(); ++i) {
      at += "\\" + below[i];
      way.emplace_back(openFile(at, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareButDelete,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
      if (!way.back()) return fail(servedError("open " + full, GetLastError()));
      auto facts = factsOf(way.back().get(), full);
      if (!facts) return fail(facts.error());
      if (isLink(*facts) || !(facts->attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(servedError("open " + full, ERROR_PATH_NOT_FOUND));
    }
    h.reset(openFile(full, GENERIC_READ, kShareAll, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h) return fail(servedError("open " + full, GetLastError()));
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(Error("open " + full + ": not a regular file"));
    auto facts = factsOf(h.get(), full);
    if (!facts) return fail(facts.error());
    if (isLink(*facts)) return fail(servedError("open " + full, ERROR_CANT_ACCESS_FILE));
    if (facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A placeholder is read through its filter: open it again the usual way, the same file or none.
      platform::scopedHandle plain(openFile(full, GENERIC_READ, kShareAll, FILE_ATTRIBUTE_NORMAL));
      if (!plain) return fail(servedError("open " + full, GetLastError()));
      auto again = factsOf(plain.get(), full);
      if (!again) return fail(again.error());
      if (!sameFile(*facts, *again)) return fail(servedError("open " + full, ERROR_CANT_ACCESS_FILE));
      h = std::move(plain);
    }
  }
  // Pipes and devices first: they answer no file information.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(Error("open " + full + ": not a regular file"));
  auto facts = factsOf(h.get(), full);
  if (!facts) return fail(facts.error());
  if ((facts->attributes & FILE_ATTRIBUTE_DIRECTORY) || isLink(*facts))
    return fail(Error("open " + full + ": not a regular file"));
  std::unique_ptr<servedFile> f(new servedFile());
  f->h_ = std::move(h);
  f->path_ = full;
  FILETIME written{};
  if (GetFileTime(f->h_.get(), nullptr, nullptr, &written)) {
    // 100-nanosecond steps since 1601-01-01.
    uint64_t ticks = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
    if (ticks > kUnixEpochTicks) {
      auto since = std::chrono::duration<int64_t, std::ratio<1, 10000000>>(static_cast<int64_t>(ticks - kUnixEpochTicks));
      f->modified_ = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    }
  }
  return f;
}

Result<int64_t> servedFile::size() {
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(h_.get(), &s)) return fail(servedError("stat " + path_, GetLastError()));
  return static_cast<int64_t>(s.QuadPart);
}

Result<size_t> servedFile::readAt(int64_t offset, char* buf, size_t n) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(h_.get(), buf, chunk, &got, &at)) {
    DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF) return size_t{0};
    return fail(servedError("read " + path_, e));
  }
  return static_cast<size_t>(got);
}

}  // namespace ombrix::helper
