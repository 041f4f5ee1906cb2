// A file being written from a request body: created or truncated, written, closed, and on every
// path either closed or removed by its owner.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/scoped.h"

namespace ombrix::helper {

class partFile {
 public:
  // Creates or truncates path (0666 before the umask on Linux; a link there is refused).
  static Result<partFile> create(const std::string& path);
  partFile() = default;

  Status write(std::string_view data);
  Status close();

 private:
  // The system calls under the type, one file per system: each returns 0 or the system's error code.
  static int openNative(const std::string& path, platform::scopedNativeFile& into);
  int writeSomeNative(std::string_view data, size_t& written);
  int closeNative();

  std::string path_;
  platform::scopedNativeFile h_;
};

// Removes a file; a failure is ignored (it may not be there).
void removeFileQuietly(const std::string& path);
// Renames from over to, replacing a file there.
Status renameOver(const std::string& from, const std::string& to);
// The system's rename under renameOver: 0 or the system's error code.
int renameOverNative(const std::string& from, const std::string& to);

}  // namespace ombrix::helper
