// A log file: opened for appending (created when missing), written whole lines at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::platform {

class appendFile {
 public:
  appendFile() = default;
  static Result<appendFile> open(const std::string& path);
  appendFile(appendFile&& o) noexcept;
  appendFile& operator=(appendFile&& o) noexcept;
  appendFile(const appendFile&) = delete;
  appendFile& operator=(const appendFile&) = delete;
  ~appendFile() { close(); }

  bool isOpen() const;
  Status write(std::string_view data);
  void close();

 private:
#ifdef _WIN32
  void* h_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The size of a file; an error when it does not exist.
Result<uint64_t> fileSize(const std::string& path);
// Renames from over to, replacing a file of that name.
Status renameReplace(const std::string& from, const std::string& to);
// Makes a folder and its parents.
Status makeDirs(const std::string& path);

}  // namespace ombrix::platform
