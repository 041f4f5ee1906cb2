// Reading and writing the clipboard: the formats in their order, the size limits, and the retried open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "helper/clipboard/clipboard_system.h"

namespace ombrix::helper {

inline constexpr size_t kMaxClipboardPngBytes = 32u << 20;   // and text
inline constexpr size_t kMaxClipboardDibBytes = 128u << 20;
inline constexpr int kClipboardOpenTries = 21;
inline constexpr milliseconds kClipboardRetryWait{25};

inline constexpr const char* kClipboardBusy = "the Windows clipboard is busy";

struct clipboardContent {
  std::string type;  // "text", "png" or empty
  std::string text;
  std::string png;
};

// Copies one item's block: "no data", "clipboard item is too large to share" (an item of exactly the limit
// is read), "could not read the clipboard".
Result<std::string> globalBytes(const clipboardOps& cb, uint32_t format, size_t limit);
// Places a copy of the bytes: "out of memory" or "could not write the clipboard".
Status setGlobal(const clipboardOps& cb, uint32_t format, std::string_view bytes);

// Opens the clipboard (up to 21 tries, 25 ms apart on the clock), runs the action on this thread, closes it.
Status withClipboard(const clipboardOps& cb, const Clock& clock, const Context& ctx, const std::function<Status()>& action);

// With the clipboard open: a "PNG" item, else a bitmap converted to PNG, else text, else nothing.
Result<clipboardContent> readClipboard(const clipboardOps& cb);

Status writeClipboardText(const clipboardOps& cb, const Clock& clock, const Context& ctx, std::string_view text);
// The PNG is converted to a bitmap first; when that fails the clipboard stays as it was.
Status writeClipboardPNG(const clipboardOps& cb, const Clock& clock, const Context& ctx, std::string_view png);

}  // namespace ombrix::helper
