// A file being written from a request body: created or truncated, written, closed, and on every
// path either closed or removed by its owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/scoped.h"

namespace ombrix::helper {

class partFile {
 public:
  // Creates or truncates path (0666 before the umask on Linux; a link there is refused).
  static Result<partFile> create(const std::string& path);
  // Opens path for writing at offset start, creating it when missing and cutting off whatever lies
  // past start: the bytes before start stay as they are.
  static Result<partFile> openAt(const std::string& path, int64_t start);
  partFile() = default;

  Status write(std::string_view data);
  // Cuts the file back to size bytes, the next write going there.
  Status truncate(int64_t size);
  Status close();

 private:
  // The system calls under the type, one file per system: each returns 0 or the system's error code.
  static int openNative(const std::string& path, platform::scopedNativeFile& into);
  static int openKeepingNative(const std::string& path, platform::scopedNativeFile& into);
  int truncateNative(int64_t size);
  int writeSomeNative(std::string_view data, size_t& written);
  int closeNative();

  std::string path_;
  platform::scopedNativeFile h_;
};

inline constexpr const char* kPartialSuffix = ".ombrix-partial";
// Where a file is written before it is complete: its path with ".ombrix-partial" appended, in the
// same folder. A name too long for that keeps as much of its start as fits, then "~" and eight hex
// digits of the whole name, so partials of long names that start alike stay apart.
std::string partialPathFor(const std::string& target);

// The size of the file at path: 0 when nothing is there, -1 when its size cannot be told.
int64_t fileSizeOrZero(const std::string& path);

// Removes a file; a failure is ignored (it may not be there).
void removeFileQuietly(const std::string& path);
// Renames from over to, replacing a file there.
Status renameOver(const std::string& from, const std::string& to);
// Renames from to to only when nothing is there; otherwise fails with an error for which
// isExistsError holds, and both stay as they were. The check and the rename are one step.
Status renameNoReplace(const std::string& from, const std::string& to);
bool isExistsError(const Error& e);
// The system calls under these: 0 or the system's error code.
int renameOverNative(const std::string& from, const std::string& to);
int renameNoReplaceNative(const std::string& from, const std::string& to);
int removeFileNative(const std::string& path);
bool isExistsCode(int code);
bool isNotFoundCode(int code);

}  // namespace ombrix::helper
