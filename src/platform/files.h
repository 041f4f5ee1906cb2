// Files replaced whole: written under a temporary name, then renamed over the target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::platform {

// Writes data to path + suffix, flushes it to disk and renames it over path. On any failure the old
// file is left as it was and the temporary file is removed. Makes the folder when missing.
Status writeFileAtomic(const std::string& path, std::string_view data, std::string_view suffix = ".tmp");
// Writes a file whole, created or truncated, without the rename (an executable gets mode 0755 on Linux).
Status writeFile(const std::string& path, std::string_view data, bool executable = false);
// Renames from over to, replacing it.
Status renameFile(const std::string& from, const std::string& to);
// Reads a whole file. The error's code is the system error (ENOENT / ERROR_FILE_NOT_FOUND for a missing file).
Result<std::string> readFile(const std::string& path);
// The last `limit` bytes of a file (all of it when smaller); cut tells whether the start was left out.
struct fileTail {
  std::string text;
  bool cut = false;
};
Result<fileTail> readTail(const std::string& path, uint64_t limit);
// The first `limit` bytes of a file.
Result<std::string> readHead(const std::string& path, uint64_t limit);
// True when the file can be read and holds exactly data; read piece by piece, so a large file is never
// held in memory whole.
bool fileHolds(const std::string& path, std::string_view data);
bool fileExists(const std::string& path);
// The plain join: with the platform's separator, cleaned ("a/b/../c" -> "a/c"). For names the agent
// chose itself; b may climb out of a, or replace it when absolute.
std::string joinPath(std::string_view a, std::string_view b);
// The join for a path that comes from outside: joinPath's result, refused with kLeavesFolder when rel is
// empty, absolute, names a drive or holds a ".." element, so what it gives is always inside folder.
inline constexpr const char* kLeavesFolder = "the path leaves its folder";
Result<std::string> joinUnder(std::string_view folder, std::string_view rel);
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);

}  // namespace ombrix::platform
