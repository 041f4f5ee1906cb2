// A file opened for reading and served from: its size and modification time at opening, reads at
// any offset. Closed when destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/content.h"
#include "platform/scoped.h"

namespace ombrix::helper {

class servedFile final : public http::contentSource {
 public:
  // The regular file at root (followed when it is a link: it is what was chosen) or, when below
  // names entries inside the folder root, at root/below[0]/.../below[n-1], where no entry below root
  // may be a link. Anything but a regular file fails, and opening never waits (a named pipe or a
  // device put there later fails at once).
  static Result<std::unique_ptr<servedFile>> open(const std::string& root, const std::vector<std::string>& below = {});
  servedFile(const servedFile&) = delete;
  servedFile& operator=(const servedFile&) = delete;

  Result<int64_t> size() override;
  Result<size_t> readAt(int64_t offset, char* buf, size_t n) override;
  std::chrono::system_clock::time_point modified() const { return modified_; }

 private:
  servedFile() = default;
  platform::scopedNativeFile h_;
  std::string path_;
  std::chrono::system_clock::time_point modified_{};
};

}  // namespace ombrix::helper
