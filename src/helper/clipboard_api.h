// "GET /clipboard" and "POST /clipboard": the Mac follows the clipboard by its sequence number and puts text
// or pictures on it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "helper/clipboard_system.h"
#include "http/handler.h"
#include "http/router.h"

namespace ombrix::helper {

inline constexpr size_t kMaxClipboardBodyBytes = 64u << 20;

// "since" as the poll sends it: missing or not a decimal number is 0; past 32 bits it saturates.
uint32_t parseSince(std::string_view text);

class clipboardApi {
 public:
  clipboardApi(clipboardSystem& cb, const Clock& clock) : cb_(cb), clock_(clock) {}

  void handleClipboardGet(http::ResponseWriter& w, http::Request& r);
  void handleClipboardSet(http::ResponseWriter& w, http::Request& r);

  // "GET /clipboard" and "POST /clipboard".
  Status addRoutes(http::Router& router);

 private:
  clipboardSystem& cb_;
  const Clock& clock_;
};

}  // namespace ombrix::helper
