// Where the helper in the signed-in user's session listens: published by its supervisor, read by the proxy.
#pragma once

#include <mutex>
#include <string>

#include "base/secrets.h"  // kTokenHeader

namespace ombrix {


struct helperTargetInfo {
  int port = 0;
  std::string token;
  bool available = false;
  bool userSignedIn = false;  // a user session exists, whether or not its helper runs right now
};

class helperSlot {
 public:
  void set(int port, std::string token);
  void setUserSignedIn(bool yes);
  helperTargetInfo get() const;

 private:
  mutable std::mutex mu_;
  int port_ = 0;       // mu_
  std::string token_;  // mu_
  bool signedIn_ = false;  // mu_
};

}  // namespace ombrix
