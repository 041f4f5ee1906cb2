#include "shared/helper_slot.h"

#include <utility>

namespace ombrix {

void helperSlot::set(int port, std::string token) {
  std::lock_guard lock(mu_);
  port_ = port;
  token_ = std::move(token);
}

void helperSlot::setUserSignedIn(bool yes) {
  std::lock_guard lock(mu_);
  signedIn_ = yes;
}

helperTargetInfo helperSlot::get() const {
  std::lock_guard lock(mu_);
  return {port_, token_, port_ != 0, signedIn_ || port_ != 0};
}

}  // namespace ombrix
