// A kernel handle closed when it goes out of scope.
#pragma once

#include <windows.h>

#include <utility>

namespace ombrix::platform {

class scopedHandle {
 public:
  scopedHandle() = default;
  explicit scopedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  scopedHandle(scopedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  scopedHandle& operator=(scopedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  scopedHandle(const scopedHandle&) = delete;
  scopedHandle& operator=(const scopedHandle&) = delete;
  ~scopedHandle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace ombrix::platform
