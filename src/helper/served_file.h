// A file opened for reading and served from: its size and modification time at opening, reads at
// any offset. Closed when destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "http/content.h"
#include "platform/scoped.h"

namespace ombrix::helper {

class servedFile final : public http::contentSource {
 public:
  static Result<std::unique_ptr<servedFile>> open(const std::string& path);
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
