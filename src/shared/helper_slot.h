// Where the helper in the signed-in user's session listens: published by its supervisor, read by the proxy.
#pragma once

#include <mutex>
#include <string>

namespace ombrix {

struct helperTargetInfo {
  int port = 0;
  std::string token;
  bool available = false;
};

class helperSlot {
 public:
  void set(int port, std::string token);
  helperTargetInfo get() const;

 private:
  mutable std::mutex mu_;
  int port_ = 0;       // mu_
  std::string token_;  // mu_
};

}  // namespace ombrix
