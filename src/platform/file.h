// An open file: the few calls that differ between the systems, as one small type. Everything built on
// it (whole-file reads, atomic replacement, the log's appends) is portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/scoped.h"

namespace ombrix::platform {

class openFile {
 public:
  enum class access {
    read,     // an existing file, shared with writers
    replace,  // created, or truncated when it exists
    append,   // created when missing; every write goes to the end
  };

  openFile() = default;
  // Errors read "open PATH: message" with the system's code (ENOENT / ERROR_FILE_NOT_FOUND when missing).
  // executable: mode 0755 for a new Linux file (Windows has no such bit).
  static Result<openFile> open(const std::string& path, access how, bool executable = false);
  // True for an open error that means the file is missing (on Windows also a folder on its way).
  static bool missingFileError(const Error& e);

  bool isOpen() const { return h_.valid(); }
  // Up to buffer.size() bytes; 0 at the end of the file.
  Result<size_t> readSome(std::span<char> buffer);
  // The file's size in bytes as the system reports it now.
  Result<uint64_t> size();
  // Moves the read position to offset bytes from the start.
  Status seekTo(uint64_t offset);
  Status writeAll(std::string_view data);
  // Flushes what was written to the disk.
  Status sync();
  // Closes now, reporting a failure (the Linux close can report a late write error).
  Status close();

 private:
  std::string path_;
  scopedNativeFile h_;
};

// Renames from over to, replacing a file of that name, and waits until the rename is on the disk.
Status renameReplace(const std::string& from, const std::string& to);

}  // namespace ombrix::platform
