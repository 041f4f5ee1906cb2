// "GET /clipboard" and "POST /clipboard": the Mac follows the clipboard by its sequence number and puts text
// or pictures on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "helper/clipboard/clipboard_system.h"
#include "http/handler.h"
#include "http/router.h"

namespace ombrix::helper {

inline constexpr size_t kMaxClipboardBodyBytes = 64u << 20;
// Clipboard contents converted at once: each may hold a 64 MiB body or a 128 MiB bitmap.
inline constexpr int kClipboardConversions = 1;

// Turns for converting clipboard contents: a request beyond them waits until one is free.
class conversionSlots {
 public:
  explicit conversionSlots(int slots) : free_(slots) {}
  // Waits for a free turn; false when the context ends first.
  bool acquire(const Context& ctx);
  void release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

// "since" as the poll sends it: missing or not a decimal number is 0; past 32 bits it saturates.
uint32_t parseSince(std::string_view text);

class clipboardApi {
 public:
  // `slots` shares the turns with others; by default the api has its own.
  clipboardApi(clipboardOps cb, const Clock& clock, conversionSlots* slots = nullptr)
      : cb_(std::move(cb)), clock_(clock), slots_(slots ? *slots : ownSlots_) {}

  void handleClipboardGet(http::ResponseWriter& w, http::Request& r);
  void handleClipboardSet(http::ResponseWriter& w, http::Request& r);

  // "GET /clipboard" and "POST /clipboard".
  Status addRoutes(http::Router& router);

 private:
  clipboardOps cb_;
  const Clock& clock_;
  conversionSlots ownSlots_{kClipboardConversions};
  conversionSlots& slots_;
};

}  // namespace ombrix::helper
