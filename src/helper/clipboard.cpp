#include "helper/clipboard.h"

#include "helper/clipboard_text.h"
#include "helper/dib.h"

namespace ombrix::helper {

Result<std::string> globalBytes(clipboardSystem& cb, uint32_t format, size_t limit) {
  auto block = cb.data(format);
  if (!block) return fail("no data");
  if (block->size() > limit) return fail("clipboard item is too large to share");
  auto bytes = block->copy();
  if (!bytes) return fail("could not read the clipboard");
  return std::move(*bytes);
}

Status setGlobal(clipboardSystem& cb, uint32_t format, std::string_view bytes) {
  switch (cb.place(format, bytes)) {
    case placeResult::placed: return ok();
    case placeResult::noMemory: return fail("out of memory");
    default: return fail("could not write the clipboard");
  }
}

Status withClipboard(clipboardSystem& cb, const Clock& clock, const Context& ctx, const std::function<Status()>& action) {
  // The clipboard belongs to the thread that opened it: open, act and close all happen on this one.
  bool opened = false;
  for (int attempt = 1; attempt <= kClipboardOpenTries; attempt++) {
    if (cb.open()) {
      opened = true;
      break;
    }
    if (attempt == kClipboardOpenTries) break;
    if (clock.sleepUntil(ctx, clock.monoNow() + kClipboardRetryWait)) break;
  }
  if (!opened) return fail(kClipboardBusy);
  Status result = action();
  cb.close();
  return result;
}

Result<clipboardContent> readClipboard(clipboardSystem& cb) {
  clipboardContent content;
  // A "PNG" item is passed on as it is; one that cannot be read or is too short to be a picture is passed over.
  if (uint32_t png = cb.pngFormat(); png != 0 && cb.available(png)) {
    auto bytes = globalBytes(cb, png, kMaxClipboardPngBytes);
    if (bytes && bytes->size() > 8) {
      content.type = "png";
      content.png = std::move(*bytes);
      return content;
    }
  }
  for (uint32_t format : {kFormatDibV5, kFormatDib}) {
    if (!cb.available(format)) continue;
    auto bytes = globalBytes(cb, format, kMaxClipboardDibBytes);
    if (!bytes) return fail(bytes.error());
    auto png = dibToPNG(*bytes);
    if (!png) continue;
    content.type = "png";
    content.png = std::move(*png);
    return content;
  }
  if (cb.available(kFormatUnicodeText)) {
    auto bytes = globalBytes(cb, kFormatUnicodeText, kMaxClipboardPngBytes);
    if (!bytes) return fail(bytes.error());
    // A block of size 0 reads as an empty text.
    content.type = "text";
    content.text = clipboardTextToUTF8(*bytes);
  }
  return content;
}

Status writeClipboardText(clipboardSystem& cb, const Clock& clock, const Context& ctx, std::string_view text) {
  std::string block = utf8ToClipboardText(text);
  return withClipboard(cb, clock, ctx, [&]() -> Status {
    cb.empty();
    return setGlobal(cb, kFormatUnicodeText, block);
  });
}

Status writeClipboardPNG(clipboardSystem& cb, const Clock& clock, const Context& ctx, std::string_view png) {
  auto dib = pngToDIB(png);
  if (!dib) return fail(dib.error());
  return withClipboard(cb, clock, ctx, [&]() -> Status {
    cb.empty();
    // The file as received serves programs that read PNG; a failure here still leaves the bitmap.
    if (uint32_t format = cb.pngFormat(); format != 0) (void)setGlobal(cb, format, png);
    return setGlobal(cb, kFormatDib, *dib);
  });
}

}  // namespace ombrix::helper
