#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/file.h"
#include "platform/path.h"

namespace ombrix::platform {
namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 65536;

Status writeData(const std::string& path, std::string_view data, bool sync, bool executable) {
  auto f = openFile::open(path, openFile::access::replace, executable);
  if (!f) return fail(f.error());
  if (auto st = f->writeAll(data); !st) return st;
  if (sync) {
    if (auto st = f->sync(); !st) return st;
  }
  // The close result counts, as a late write error can surface here.
  return f->close();
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, std::string_view suffix) {
  std::error_code ec;
  auto dir = toPath(path).parent_path();
  if (!dir.empty()) fs::create_directories(dir, ec);  // a failure shows up when the file is opened
  // Beside the target, so the rename stays within one folder. The suffix must not be empty, or the
  // target itself would be truncated.
  std::string tmp = path + std::string(suffix);
  // Synced before the rename, so that the final name does not point to data still missing from the
  // disk.
  if (auto st = writeData(tmp, data, true, false); !st) {
    // Removal is best effort; the first error is the one returned.
    fs::remove(toPath(tmp), ec);
    return st;
  }
  if (auto st = renameReplace(tmp, path); !st) {
    fs::remove(toPath(tmp), ec);
    return st;
  }
  return ok();
}

Status writeFile(const std::string& path, std::string_view data, bool executable) {
  return writeData(path, data, false, executable);
}

Status renameFile(const std::string& from, const std::string& to) { return renameReplace(from, to); }

Result<std::string> readFile(const std::string& path) {
  auto f = openFile::open(path, openFile::access::read);
  if (!f) return fail(f.error());
  std::string out;
  char buf[kChunk];
  for (;;) {
    auto n = f->readSome(buf);
    if (!n) return fail(n.error());
    // Reads until the end rather than to a size taken beforehand, so a file that grows meanwhile
    // is no problem.
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

namespace {

// Up to limit bytes from the file's current position.
Result<std::string> readUpTo(openFile& f, uint64_t limit) {
  std::string text;
  char buf[kChunk];
  while (text.size() < limit) {
    auto n = f.readSome(std::span<char>(buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - text.size()))));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

}  // namespace

Result<fileTail> readTail(const std::string& path, uint64_t limit) {
  auto f = openFile::open(path, openFile::access::read);
  if (!f) return fail(f.error());
  auto size = f->size();
  if (!size) return fail(size.error());
  fileTail tail;
  tail.cut = *size > limit;
  if (tail.cut) {
    if (auto st = f->seekTo(*size - limit); !st) return fail(st.error());
  }
  auto text = readUpTo(*f, limit);
  if (!text) return fail(text.error());
  tail.text = std::move(*text);
  return tail;
}

Result<std::string> readHead(const std::string& path, uint64_t limit) {
  auto f = openFile::open(path, openFile::access::read);
  if (!f) return fail(f.error());
  return readUpTo(*f, limit);
}

bool fileHolds(const std::string& path, std::string_view data) {
  std::error_code ec;
  auto size = fs::file_size(toPath(path), ec);
  // Settles most differences without reading. Any failure also counts as not holding the data.
  if (ec || size != data.size()) return false;
  auto f = openFile::open(path, openFile::access::read);
  if (!f) return false;
  char buf[kChunk];
  size_t at = 0;
  for (;;) {
    auto n = f->readSome(buf);
    if (!n) return false;
    // The file may have shrunk since its size was taken.
    if (*n == 0) return at == data.size();
    // The length test comes first and keeps at within data.
    if (*n > data.size() - at || std::string_view(buf, *n) != data.substr(at, *n)) return false;
    at += *n;
  }
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(toPath(path), ec);
}

std::string dirName(std::string_view path) { return fromPath(toPath(path).parent_path()); }
std::string baseName(std::string_view path) { return fromPath(toPath(path).filename()); }

}  // namespace ombrix::platform
