// A log file: opened for appending (created when missing), written whole lines at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"

namespace ombrix::platform {

class appendFile {
 public:
  appendFile() = default;
  static Result<appendFile> open(const std::string& path);

  bool isOpen() const;
  Status write(std::string_view data);
  void close();

 private:
  openFile f_;
};

// The size of a file; an error when it does not exist.
Result<uint64_t> fileSize(const std::string& path);
// Makes a folder and its parents.
Status makeDirs(const std::string& path);

}  // namespace ombrix::platform
