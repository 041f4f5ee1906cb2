// The Win32 clipboard code against the system's clipboard (under Wine: its own, or an X server's).
#include <gtest/gtest.h>

#include "helper/clipboard/clipboard.h"
#include "helper/clipboard/png.h"

namespace ombrix::helper {
namespace {

Result<clipboardContent> readNow(const clipboardOps& cb) {
  clipboardContent content;
  Status st = withClipboard(cb, SystemClock::instance(), Context::background(), [&]() -> Status {
    auto got = readClipboard(cb);
    if (!got) return fail(got.error());
    content = std::move(*got);
    return ok();
  });
  if (!st) return fail(st.error());
  return content;
}

TEST(WindowsClipboard, TextAndPictureRoundTrip) {
  clipboardOps cb = systemClipboardOps();
  ASSERT_NE(cb.pngFormat(), 0u);
  uint32_t before = cb.sequenceNumber();
  ASSERT_TRUE(writeClipboardText(cb, SystemClock::instance(), Context::background(), "gr\xc3\xbc\xc3\x9f \xe4\xb8\xad"));
  EXPECT_NE(cb.sequenceNumber(), before);
  auto text = readNow(cb);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(text->type, "text");
  EXPECT_EQ(text->text, "gr\xc3\xbc\xc3\x9f \xe4\xb8\xad");

  auto png = encodePNG(2, 1, false, [](uint32_t, uint8_t* p) {
    const uint8_t px[8] = {1, 2, 3, 4, 250, 251, 252, 253};
    std::copy(px, px + 8, p);
  });
  ASSERT_TRUE(png);
  ASSERT_TRUE(writeClipboardPNG(cb, SystemClock::instance(), Context::background(), *png));
  auto pic = readNow(cb);
  ASSERT_TRUE(pic) << pic.error().text();
  EXPECT_EQ(pic->type, "png");
  EXPECT_EQ(pic->png, *png);  // the "PNG" item comes back as it was sent

  // The bitmap beside it: 32 bits, bottom-up, blue, green, red, alpha.
  Status st = withClipboard(cb, SystemClock::instance(), Context::background(), [&]() -> Status {
    EXPECT_TRUE(cb.available(kFormatDib));
    auto dib = globalBytes(cb, kFormatDib, kMaxClipboardDibBytes);
    if (!dib) return fail(dib.error());
    EXPECT_EQ(dib->size(), 48u);
    EXPECT_EQ(dib->substr(40), std::string("\x03\x02\x01\x04\xfc\xfb\xfa\xfd", 8));
    return ok();
  });
  EXPECT_TRUE(st) << st.error().text();
}

}  // namespace
}  // namespace ombrix::helper
