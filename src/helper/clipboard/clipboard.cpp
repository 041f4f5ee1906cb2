#include "helper/clipboard/clipboard.h"

#include <new>

#include "helper/clipboard/clipboard_text.h"
#include "helper/clipboard/dib.h"

namespace ombrix::helper {

namespace {

Status placeFailure(placeResult r) {
  return fail(r == placeResult::noMemory ? "out of memory" : "could not write the clipboard");
}

// A block to fill before the clipboard is opened: "out of memory" or "could not write the clipboard".
Result<std::unique_ptr<clipboardBuffer>> newGlobal(const clipboardOps& cb, size_t size) {
  placeResult why = placeResult::noMemory;
  auto buffer = cb.allocate(size, why);
  if (!buffer) return fail(placeFailure(why).error());
  return buffer;
}

Status placeGlobal(const clipboardOps& cb, uint32_t format, std::unique_ptr<clipboardBuffer> buffer) {
  placeResult r = cb.placeBuffer(format, std::move(buffer));
  return r == placeResult::placed ? ok() : placeFailure(r);
}

}  // namespace

std::unique_ptr<clipboardBuffer> allocateStringBuffer(size_t size, placeResult& why) {
  auto buffer = std::make_unique<stringBuffer>();
  try {
    buffer->bytes_.resize_and_overwrite(size, [](char*, size_t n) { return n; });
  } catch (const std::bad_alloc&) {
    why = placeResult::noMemory;
    return nullptr;
  }
  return buffer;
}

Result<std::string> globalBytes(const clipboardOps& cb, uint32_t format, size_t limit) {
  auto block = cb.data(format);
  if (!block) return fail("no data");
  if (block->size() > limit) return fail("clipboard item is too large to share");
  auto bytes = block->copy();
  if (!bytes) return fail("could not read the clipboard");
  return std::move(*bytes);
}

Status setGlobal(const clipboardOps& cb, uint32_t format, std::string_view bytes) {
  placeResult r = cb.place(format, bytes);
  return r == placeResult::placed ? ok() : placeFailure(r);
}

Status withClipboard(const clipboardOps& cb, const Clock& clock, const Context& ctx, const std::function<Status()>& action) {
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

Result<clipboardContent> readClipboard(const clipboardOps& cb) {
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

Status writeClipboardText(const clipboardOps& cb, const Clock& clock, const Context& ctx, std::string_view text) {
  // Converted straight into the clipboard's block.
  auto block = newGlobal(cb, clipboardTextBytes(text));
  if (!block) return fail(block.error());
  utf8ToClipboardTextInto(text, (*block)->bytes());
  return withClipboard(cb, clock, ctx, [&]() -> Status {
    cb.empty();
    return placeGlobal(cb, kFormatUnicodeText, std::move(*block));
  });
}

Status writeClipboardPNG(const clipboardOps& cb, const Clock& clock, const Context& ctx, std::string_view png) {
  // The bitmap is decoded straight into the clipboard's block, before the clipboard is opened: a file that
  // fails to decode leaves the clipboard as it was.
  auto size = dibBytesForPNG(png);
  if (!size) return fail(size.error());
  auto dib = newGlobal(cb, *size);
  if (!dib) return fail(dib.error());
  if (auto s = pngToDIBInto(png, (*dib)->bytes()); !s) return s;
  return withClipboard(cb, clock, ctx, [&]() -> Status {
    cb.empty();
    // The file as received serves programs that read PNG; a failure here still leaves the bitmap.
    if (uint32_t format = cb.pngFormat(); format != 0) (void)setGlobal(cb, format, png);
    return placeGlobal(cb, kFormatDib, std::move(*dib));
  });
}

}  // namespace ombrix::helper
