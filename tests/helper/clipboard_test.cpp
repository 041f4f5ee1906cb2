/*
 * Tests the clipboard code from the bottom up: reading and writing through the operations of
 * fakeClipboard, then the GET and POST handlers of clipboardApi, and lastly both handlers over
 * memoryClipboard. The fake counts opens and closes and raises seq on each change, which lets a
 * test show that refused input left the clipboard alone. Where the clipboard is busy, the code
 * under test runs on a second thread and sleeps on a FakeClock, while the test thread waits for
 * that sleep and then advances the time. Small bitmaps and PNGs are built byte by byte, so
 * expected pixels and sizes can be worked out by hand.
 */
#include "helper/clipboard/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "helper/clipboard/clipboard_api.h"
#include "base/base64.h"
#include "helper/clipboard/clipboard_memory.h"
#include "helper/clipboard/clipboard_text.h"
#include "helper/clipboard/dib.h"
#include "helper/clipboard/png.h"
#include "base/json.h"
#include "clipboard_fake.h"
#include "support/fake_clock.h"
#include "support/recorder.h"

namespace ombrix::helper {
namespace {

using testsupport::FakeClock;

// Writes each unit low byte first, as Windows stores text: U+00E9 becomes E9 00. No closing zero
// is added, so tests that need one append two zero bytes.
std::string utf16(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

// A 2 × 1 bottom-up 32-bit bitmap with all fourth bytes 0.
std::string smallDib() {
  // 48 bytes are a 40-byte header and two pixels of 4 bytes. The header numbers are little-endian
  // and below 256, so setting the lowest byte of each is enough: header size 40, width 2, height
  // 1, one plane, 32 bits per pixel.
  std::string d(48, '\0');
  d[0] = 40, d[4] = 2, d[8] = 1, d[12] = 1, d[14] = 32;
  // Pixels are stored blue, green, red: the second one, 4, 5, 6, must read back as red 6, green 5,
  // blue 4.
  d[40] = 1, d[41] = 2, d[42] = 3, d[44] = 4, d[45] = 5, d[46] = 6;
  return d;
}

// Has the PNG signature but no chunks, so it cannot be decoded. It can come through a read only if
// the bytes are passed on untouched.
const std::string kPngBytes = "\x89PNG\r\n\x1a\n-fake-but-long-enough";

// readClipboard expects a clipboard that is already open. The flag is set directly rather than
// through open, so opens stays 0, and a call made while it is unset would land in misuse.
Result<clipboardContent> readOpen(fakeClipboard& cb) {
  cb.isOpen = true;
  auto got = readClipboard(cb);
  cb.isOpen = false;
  return got;
}

TEST(ReadClipboard, APictureWinsOverTextAndThePngItemComesAsItIs) {
  fakeClipboard cb;
  cb.items[cb.pngId] = {kPngBytes};
  cb.items[kFormatDib] = {smallDib()};
  cb.items[kFormatUnicodeText] = {utf16(u"hello")};
  auto got = readOpen(cb);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, "png");
  EXPECT_EQ(got->png, kPngBytes);
  EXPECT_EQ(got->text, "");
  EXPECT_TRUE(cb.misuse.empty());
}

// A PNG item that is too short, has no handle, cannot be locked or is too large is not an error:
// the read moves on to the bitmap. The same troubles with a bitmap do fail the read, as
// BitmapFormatsAndText shows.
TEST(ReadClipboard, PngItemsThatCannotServeArePassedOverSilently) {
  struct Case {
    const char* name;
    fakeItem png;
  };
  for (const Case& c : {Case{"eight bytes", {std::string(8, 'x')}}, Case{"no handle", {kPngBytes, true}},
                        Case{"lock fails", {kPngBytes, false, true}},
                        Case{"over 32 MiB", {std::string(kMaxClipboardPngBytes + 1, 'x')}}}) {
    fakeClipboard cb;
    cb.items[cb.pngId] = c.png;
    cb.items[kFormatDib] = {smallDib()};
    auto got = readOpen(cb);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->type, "png") << c.name;
    // The bitmap, converted: its pixels come back.
    auto img = decodePNG(got->png);
    ASSERT_TRUE(img) << c.name;
    EXPECT_EQ(img->width, 2u) << c.name;
    // The second pixel's bytes 4, 5, 6 come back in RGBA order. Its alpha is 255 although the
    // stored byte is 0, because a bitmap whose fourth bytes are all 0 counts as opaque.
    EXPECT_EQ((img->rgba(1, 0)), (std::array<uint8_t, 4>{6, 5, 4, 255})) << c.name;
  }
}

// A format number of 0 means that no PNG format is registered. The item stored under 0 is a trap:
// a read that looked up the number without checking it would return kPngBytes.
TEST(ReadClipboard, WithoutARegisteredPngFormatTheBitmapIsUsed) {
  fakeClipboard cb;
  cb.pngId = 0;
  cb.items[0] = {kPngBytes};
  cb.items[kFormatDibV5] = {smallDib()};
  auto got = readOpen(cb);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, "png");
  EXPECT_NE(got->png, kPngBytes);
}

// Separates two kinds of trouble. A bitmap of an unsupported kind is passed over for the next
// format, down to text or an empty result; one that has no handle, cannot be locked or is too
// large ends the read with an error, even when good text is there.
TEST(ReadClipboard, BitmapFormatsAndText) {
  struct Case {
    const char* name;
    std::map<uint32_t, fakeItem> items;
    const char* error;  // null: success
    const char* type;
    std::string text;
  };
  // Byte 14 holds the bits per pixel and byte 16 the compression, so each copy differs from the
  // good bitmap in a single field.
  std::string eightBit = smallDib();
  eightBit[14] = 8;
  std::string rle = smallDib();
  rle[16] = 1;
  // An empty text block still has type "text", while a clipboard with nothing usable has an empty
  // type. The unpaired surrogate is the bytes 00 D8, given with a length because of the zero, and
  // turns into U+FFFD, EF BF BD in UTF-8. That expected string is split in two because a "b" right
  // after \xbd would be read as another hex digit.
  const Case cases[] = {
      {"refused bitmap falls through to text", {{kFormatDib, {eightBit}}, {kFormatUnicodeText, {utf16(u"hi")}}}, nullptr, "text", "hi"},
      {"refused V5 falls through to a good DIB", {{kFormatDibV5, {rle}}, {kFormatDib, {smallDib()}}}, nullptr, "png", ""},
      {"refused bitmap and no text is empty", {{kFormatDib, {eightBit}}}, nullptr, "", ""},
      {"bitmap without a handle fails", {{kFormatDibV5, {"", true}}, {kFormatUnicodeText, {utf16(u"hi")}}}, "no data", "", ""},
      {"bitmap that cannot be locked fails", {{kFormatDib, {smallDib(), false, true}}}, "could not read the clipboard", "", ""},
      {"bitmap over 128 MiB fails", {{kFormatDib, {std::string(kMaxClipboardDibBytes + 1, '\0')}}},
       "clipboard item is too large to share", "", ""},
      {"text without a handle fails", {{kFormatUnicodeText, {"", true}}}, "no data", "", ""},
      {"text ends at its first zero", {{kFormatUnicodeText, {utf16(u"abc") + std::string(2, '\0') + utf16(u"junk")}}}, nullptr, "text", "abc"},
      {"odd last byte dropped", {{kFormatUnicodeText, {utf16(u"ab") + "x"}}}, nullptr, "text", "ab"},
      {"zero-size block is an empty text", {{kFormatUnicodeText, {""}}}, nullptr, "text", ""},
      {"non-ASCII and a surrogate pair", {{kFormatUnicodeText, {utf16(u"\u00e9\u4e2d\U0001F600")}}}, nullptr, "text",
       "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"unpaired surrogate", {{kFormatUnicodeText, {utf16(u"a") + std::string("\x00\xd8", 2) + utf16(u"b")}}}, nullptr, "text",
       "a\xef\xbf\xbd" "b"},
      {"nothing at all", {}, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    fakeClipboard cb;
    cb.items = c.items;
    auto got = readOpen(cb);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
      // A failed read has no content, so the type and text given in such a row are not compared.
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->type, c.type) << c.name;
    EXPECT_EQ(got->text, c.text) << c.name;
  }
}

TEST(ReadClipboard, TextOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
  fakeClipboard cb;
  cb.items[kFormatUnicodeText] = {std::string(kMaxClipboardPngBytes, 'a')};  // 'a','a' = U+6161, no zero
  auto got = readOpen(cb);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, "text");
  // The limit counts the bytes of the block, not of the result: with 32 MiB there are 16,777,216
  // units, which grow to 50,331,648 bytes of UTF-8.
  EXPECT_EQ(got->text.size(), kMaxClipboardPngBytes / 2 * 3);  // U+6161 takes three UTF-8 bytes
  // The extra byte makes the size odd, and an odd last byte is normally dropped. The refusal shows
  // that the size is checked before that.
  cb.items[kFormatUnicodeText].bytes.push_back('a');
  auto over = readOpen(cb);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "clipboard item is too large to share");
}

TEST(ReadClipboard, BitmapOfExactlyTheLimitIsRead) {
  fakeClipboard cb;
  std::string dib = smallDib();
  // The picture needs only 48 of these bytes. The rest is padding, which must not make the bitmap
  // invalid.
  dib.resize(kMaxClipboardDibBytes, '\0');
  cb.items[kFormatDib] = {dib};
  auto got = readOpen(cb);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->type, "png");
}

// The clipboard held by another program for every try: 21 opens, 20 waits of 25 ms.
TEST(WithClipboard, TriesTwentyOneTimesTwentyFiveMillisecondsApart) {
  fakeClipboard cb;
  cb.heldByOther = -1;
  FakeClock clock;
  const MonoTime start = clock.monoNow();
  bool ran = false;
  Status result = ok();
  // Runs on its own thread because withClipboard sleeps between tries, and only this test's
  // advance calls can end those sleeps.
  std::thread t([&] { result = withClipboard(cb, clock, Context::background(), [&] { ran = true; return ok(); }); });
  for (int wait = 0; wait < 20; wait++) {
    // The thread must be asleep before the clock moves; an advance made too early would not count
    // towards the wait it is meant to end.
    ASSERT_TRUE(clock.awaitSleepers(1));
    EXPECT_EQ(clock.nextWake() - clock.monoNow(), milliseconds(25));
    clock.advance(milliseconds(25));
  }
  t.join();
  EXPECT_EQ(cb.opens, 21);
  // An open that failed must not be followed by a close, since another program holds the
  // clipboard.
  EXPECT_EQ(cb.closes, 0);
  EXPECT_FALSE(ran);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "the Windows clipboard is busy");
  // 20 waits of 25 ms make 500 ms, so there is no further wait after the 21st try.
  EXPECT_EQ(clock.monoNow() - start, milliseconds(500));
}

// The action runs on the calling thread with the clipboard open. Its error reaches the caller
// unchanged, and the clipboard is closed once even though the action failed.
TEST(WithClipboard, OpensOnceTheOtherLetsGoAndClosesAfterTheAction) {
  fakeClipboard cb;
  cb.heldByOther = 20;  // the 21st try succeeds
  FakeClock clock;
  std::thread::id actionThread;
  Status result = ok();
  std::thread t([&] {
    result = withClipboard(cb, clock, Context::background(), [&]() -> Status {
      actionThread = std::this_thread::get_id();
      EXPECT_TRUE(cb.isOpen);
      return fail("action's own failure");
    });
    EXPECT_EQ(actionThread, std::this_thread::get_id());
  });
  for (int wait = 0; wait < 20; wait++) {
    ASSERT_TRUE(clock.awaitSleepers(1));
    clock.advance(milliseconds(25));
  }
  t.join();
  EXPECT_EQ(cb.opens, 21);
  EXPECT_EQ(cb.closes, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "action's own failure");
}

// Both writes go to the same fake, so the single item left after each shows that the earlier
// content, first a bitmap and then a text, was emptied out.
TEST(WriteClipboard, TextIsUtf16WithOneZeroAfterEmptying) {
  fakeClipboard cb;
  cb.items[kFormatDib] = {smallDib()};
  FakeClock clock;
  for (std::string text : {std::string("h\xc3\xa9"), std::string()}) {
    ASSERT_TRUE(writeClipboardText(cb, clock, Context::background(), text));
    EXPECT_EQ(cb.items.size(), 1u);
    // An empty text is still a block of two zero bytes, not a block of size 0. For "hé" the bytes
    // are 68 00 E9 00 00 00.
    EXPECT_EQ(cb.items[kFormatUnicodeText].bytes, text.empty() ? std::string(2, '\0') : utf16(u"h\u00e9") + std::string(2, '\0'));
  }
  EXPECT_EQ(cb.calls, (std::vector<std::string>{"empty", "place 13", "empty", "place 13"}));
  EXPECT_EQ(cb.closes, 2);
  EXPECT_TRUE(cb.misuse.empty());
}

// One pixel with a different value in each channel, red 10, green 20, blue 30 and alpha 40, so
// that a mix-up in their order shows. value() throws if encoding fails.
std::string onePixelPng() {
  auto png = encodePNG(1, 1, false, [](uint32_t, uint8_t* p) { p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 40; });
  return png.value();
}

TEST(WriteClipboard, PictureGoesAsThePngBytesAndABitmap) {
  fakeClipboard cb;
  FakeClock clock;
  std::string png = onePixelPng();
  ASSERT_TRUE(writeClipboardPNG(cb, clock, Context::background(), png));
  EXPECT_EQ(cb.calls, (std::vector<std::string>{"empty", "place " + std::to_string(cb.pngId), "place 8"}));
  EXPECT_EQ(cb.items[cb.pngId].bytes, png);
  // A 40-byte header and one 4-byte pixel. The pixel is stored as blue 30, green 20, red 10, alpha
  // 40, which is 1E 14 0A 28.
  EXPECT_EQ(cb.items[kFormatDib].bytes.size(), 44u);
  EXPECT_EQ(cb.items[kFormatDib].bytes.substr(40), std::string("\x1e\x14\x0a\x28", 4));
}

TEST(WriteClipboard, FailuresAndWhatTheyLeave) {
  FakeClock clock;
  std::string png = onePixelPng();
  {
    // A PNG that does not decode: the clipboard is never opened.
    fakeClipboard cb;
    cb.items[kFormatUnicodeText] = {utf16(u"keep")};
    auto st = writeClipboardPNG(cb, clock, Context::background(), "not a png");
    ASSERT_FALSE(st);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(st.error().text().rfind("png: ", 0), 0u);
    EXPECT_EQ(cb.opens, 0);
    EXPECT_TRUE(cb.items.contains(kFormatUnicodeText));
  }
  {
    // The PNG item failing is ignored; the bitmap's result counts.
    fakeClipboard cb;
    cb.placeFailures[cb.pngId] = placeResult::setFailed;
    EXPECT_TRUE(writeClipboardPNG(cb, clock, Context::background(), png));
    EXPECT_TRUE(cb.items.contains(kFormatDib));
  }
  struct Case {
    placeResult result;
    const char* message;
  };
  // By the time the bitmap is placed, the clipboard has been emptied and holds the PNG item. A
  // failure here is reported, but the old content does not come back, and the clipboard must still
  // be closed.
  for (Case c : {Case{placeResult::noMemory, "out of memory"}, Case{placeResult::lockFailed, "could not write the clipboard"},
                 Case{placeResult::setFailed, "could not write the clipboard"}}) {
    fakeClipboard cb;
    cb.placeFailures[kFormatDib] = c.result;
    auto st = writeClipboardPNG(cb, clock, Context::background(), png);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.message);
    // Emptied, holding only the PNG item.
    EXPECT_EQ(cb.items.size(), 1u);
    EXPECT_TRUE(cb.items.contains(cb.pngId));
    EXPECT_EQ(cb.closes, 1);
  }
}

// Handlers.
struct reply {
  int status;
  std::string body;
  std::string contentType;
};

// Calls the handlers directly, with no routing or token check in between. A method other than GET
// goes to the set handler.
reply call(clipboardApi& api, const std::string& method, const std::string& body = "", const std::string& query = "") {
  testsupport::fakeRequest fr(method, body, query);
  testsupport::responseRecorder rec;
  if (method == "GET") api.handleClipboardGet(rec, fr.req);
  else api.handleClipboardSet(rec, fr.req);
  return {rec.status, rec.body, rec.sentHeader.get("Content-Type")};
}

// Content is sent only for a usable since that differs from the current number. A missing, zero or
// malformed one gets the number alone, and an equal one gets 204; neither opens the clipboard. The
// comparison is for difference, not order, so a since far above 7 still brings the text.
TEST(ClipboardGet, SinceRules) {
  struct Case {
    const char* query;
    int status;
    std::string body;
    int opens;
  };
  // The clipboard holds text at seq 7.
  const Case cases[] = {
      {"", 200, "{\"seq\":7}\n", 0},
      {"since=0", 200, "{\"seq\":7}\n", 0},
      {"since=abc", 200, "{\"seq\":7}\n", 0},
      {"since=-7", 200, "{\"seq\":7}\n", 0},
      {"since=7", 204, "", 0},
      {"since=6", 200, "{\"seq\":7,\"type\":\"text\",\"text\":\"hi\"}\n", 1},
      {"since=99999999999999999999", 200, "{\"seq\":7,\"type\":\"text\",\"text\":\"hi\"}\n", 1},
  };
  for (const Case& c : cases) {
    fakeClipboard cb;
    cb.items[kFormatUnicodeText] = {utf16(u"hi")};
    FakeClock clock;
    clipboardApi api(cb, clock);
    reply r = call(api, "GET", "", c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
    EXPECT_EQ(cb.opens, c.opens) << c.query;
  }
}

TEST(ClipboardGet, SinceAboveThirtyTwoBitsCountsAsTheLargest) {
  EXPECT_EQ(parseSince("4294967295"), 4294967295u);
  // Cut to 32 bits, 4294967296 would be 0 and look like no since at all; holding it at the largest
  // value avoids that.
  EXPECT_EQ(parseSince("4294967296"), 4294967295u);
  EXPECT_EQ(parseSince("123456789012345678901234567890"), 4294967295u);
  EXPECT_EQ(parseSince("42"), 42u);
  EXPECT_EQ(parseSince("4 2"), 0u);
  EXPECT_EQ(parseSince("+5"), 0u);
  fakeClipboard cb;
  cb.seq = 4294967295u;
  FakeClock clock;
  clipboardApi api(cb, clock);
  // This is 2 to the 64th, which would wrap to 0 even in 64 bits. The 204 comes only because it is
  // held at 4294967295, the fake's current number.
  EXPECT_EQ(call(api, "GET", "", "since=18446744073709551616").status, 204);
}

TEST(ClipboardGet, PictureIsBase64AndFailuresCarryTheSeq) {
  FakeClock clock;
  {
    fakeClipboard cb;
    cb.items[cb.pngId] = {kPngBytes};
    clipboardApi api(cb, clock);
    reply r = call(api, "GET", "", "since=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(r.body, "{\"seq\":7,\"type\":\"png\",\"png\":\"" + base64Encode(kPngBytes) + "\"}\n");
  }
  {
    fakeClipboard cb;
    // One byte over the limit, so the clipboard opens but the read fails. The reply still carries
    // the number, and the clipboard is closed.
    cb.items[kFormatUnicodeText] = {std::string(kMaxClipboardPngBytes + 1, 'a')};
    clipboardApi api(cb, clock);
    reply r = call(api, "GET", "", "since=1");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "{\"error\":\"clipboard item is too large to share\",\"seq\":7}\n");
    EXPECT_EQ(cb.closes, 1);
  }
  {
    fakeClipboard cb;
    cb.heldByOther = -1;
    // A separate clock, because this block moves time forward to use up the 20 waits.
    FakeClock busyClock;
    clipboardApi api(cb, busyClock);
    reply r;
    std::thread t([&] { r = call(api, "GET", "", "since=1"); });
    for (int i = 0; i < 20; i++) {
      ASSERT_TRUE(busyClock.awaitSleepers(1));
      busyClock.advance(milliseconds(25));
    }
    t.join();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "{\"error\":\"the Windows clipboard is busy\",\"seq\":7}\n");
  }
}

TEST(ClipboardSet, Replies) {
  std::string png64 = base64Encode(onePixelPng());
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string reply;  // "SEQ" stands for the number after the write
  };
  // The body "null" counts as an object without fields, so the complaint is about the type rather
  // than the JSON. In "ab$d" the bad character is at offset 2, the number in the message.
  // "aGVsbG8=" is valid base64 for "hello", so it gets as far as the PNG check and fails there.
  const Case cases[] = {
      {"text", R"({"type":"text","text":"hello"})", 200, "{\"seq\":SEQ}\n"},
      {"empty text", R"({"type":"text","text":""})", 200, "{\"seq\":SEQ}\n"},
      {"picture", R"({"type":"png","png":")" + png64 + "\"}", 200, "{\"seq\":SEQ}\n"},
      {"not JSON", "{", 400, "{\"error\":\"invalid JSON\"}\n"},
      {"array", "[]", 400, "{\"error\":\"invalid JSON\"}\n"},
      {"type not a string", R"({"type":5})", 400, "{\"error\":\"invalid JSON\"}\n"},
      {"seq negative", R"({"seq":-1,"type":"text"})", 400, "{\"error\":\"invalid JSON\"}\n"},
      {"no type", R"({"text":"x"})", 400, "{\"error\":\"type must be text or png\"}\n"},
      {"null body", "null", 400, "{\"error\":\"type must be text or png\"}\n"},
      {"other type", R"({"type":"html","text":"x"})", 400, "{\"error\":\"type must be text or png\"}\n"},
      {"bad base64", R"({"type":"png","png":"ab$d"})", 400, "{\"error\":\"illegal base64 data at input byte 2\"}\n"},
      {"base64 of no PNG", R"({"type":"png","png":"aGVsbG8="})", 400, "{\"error\":\"png: not a PNG file\"}\n"},
  };
  for (const Case& c : cases) {
    fakeClipboard cb;
    FakeClock clock;
    clipboardApi api(cb, clock);
    reply r = call(api, "POST", c.body);
    std::string want = c.reply;
    // The reply must give the number after the write. In the fake, emptying and each placed item
    // add one: from 7, a text ends at 9 and a picture, with its PNG item and bitmap, at 10.
    if (auto at = want.find("SEQ"); at != std::string::npos) want.replace(at, 3, std::to_string(cb.seq));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, want) << c.name;
    if (c.status == 200) {
      EXPECT_GT(cb.seq, 7u) << c.name;
    }
  }
}

TEST(ClipboardSet, BodyOverSixtyFourMebibytesIsInvalidJson) {
  fakeClipboard cb;
  FakeClock clock;
  clipboardApi api(cb, clock);
  // The text alone fills the limit and the JSON around it adds 25 bytes. The body is otherwise
  // well formed, so only its size can cause the refusal.
  std::string body = R"({"type":"text","text":")" + std::string(kMaxClipboardBodyBytes, 'a') + "\"}";
  reply r = call(api, "POST", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"invalid JSON\"}\n");
  EXPECT_EQ(cb.opens, 0);
}

TEST(ClipboardSet, PictureTooLargeForABitmapIsRefusedAndTheClipboardKept) {
  fakeClipboard cb;
  cb.items[kFormatUnicodeText] = {utf16(u"keep")};
  FakeClock clock;
  clipboardApi api(cb, clock);
  std::string png = onePixelPng();
  // Width and height are big-endian at bytes 16 and 20, so 0x40 in the third byte of each gives
  // 0x4000. At 4 bytes a pixel that is 1 GiB. The header's checksum no longer matches, yet the
  // error names the size, so the size is judged first.
  for (int i = 0; i < 4; i++) png[16 + i] = char((i == 2) ? 0x40 : 0), png[20 + i] = char((i == 2) ? 0x40 : 0);  // 16384 × 16384
  reply r = call(api, "POST", R"({"type":"png","png":")" + base64Encode(png) + "\"}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"picture is too large to share: 16384 × 16384 pixels need more than 128 MiB\"}\n");
  EXPECT_EQ(cb.opens, 0);
  EXPECT_EQ(cb.seq, 7u);
}

TEST(ClipboardSet, DamagedPictureIsRefusedAndTheClipboardKept) {
  std::string png = onePixelPng();
  // Four bytes of chunk length stand before "IEND", so five back is the last byte of the preceding
  // chunk's checksum.
  png[png.find("IEND") - 5] ^= 0x01;  // the image data chunk's stored CRC-32; its data decodes as before
  fakeClipboard cb;
  cb.items[kFormatUnicodeText] = {utf16(u"keep")};
  FakeClock clock;
  clipboardApi api(cb, clock);
  reply r = call(api, "POST", R"({"type":"png","png":")" + base64Encode(png) + "\"}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"png: damaged IDAT chunk (CRC mismatch)\"}\n");
  EXPECT_EQ(cb.opens, 0);
  EXPECT_EQ(cb.seq, 7u);
  EXPECT_EQ(cb.items[kFormatUnicodeText].bytes, utf16(u"keep"));
}

TEST(ClipboardSet, WritesAtOnceAreConvertedOneAtATime) {
  // Each conversion waits a little for a second one to join it; with the turns none ever does.
  fakeClipboard cb;
  FakeClock clock;
  clipboardApi api(cb, clock);
  std::mutex mu;
  std::condition_variable cv;
  int inFlight = 0, most = 0;
  // The fake calls this outside its own mutex, so a second conversion could get in if the handler
  // let it. Each one lingers up to 200 ms, and most keeps the highest number seen together.
  cb.onAllocate = [&] {
    std::unique_lock lock(mu);
    most = std::max(most, ++inFlight);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return inFlight > 1; });
    inFlight--;
  };
  std::string picture = R"({"type":"png","png":")" + base64Encode(onePixelPng()) + "\"}";
  std::vector<reply> replies(3);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); i++) {
    // Calls 0 and 2 write a picture and call 1 a text, so both kinds have to share the one turn.
    // The replies vector has its full size beforehand, so each thread writes only its own element.
    threads.emplace_back([&, i] { replies[i] = call(api, "POST", i % 2 ? R"({"type":"text","text":"x"})" : picture); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 1);
  for (const reply& r : replies) EXPECT_EQ(r.status, 200) << r.body;
}

TEST(ConversionSlots, AWaiterTakesTheFreedTurnAndACancelledOneGivesUp) {
  conversionSlots slots(1);
  ASSERT_TRUE(slots.acquire(Context::background()));
  bool got = false;
  std::thread waiter([&] { got = slots.acquire(Context::background()); });
  // The waiter may or may not be waiting yet when the turn is released; it must get the turn
  // either way.
  slots.release();
  waiter.join();
  EXPECT_TRUE(got);
  // The turn is held again: a cancelled request does not wait for it.
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  EXPECT_FALSE(slots.acquire(ctx));
  slots.release();
  // Would block for good if the cancelled attempt had kept a turn.
  EXPECT_TRUE(slots.acquire(Context::background()));
}

// A busy clipboard is answered with 400 and no number here, whereas the GET handler answers 503
// and includes it.
TEST(ClipboardSet, BusyClipboardIs400) {
  fakeClipboard cb;
  cb.heldByOther = -1;
  FakeClock clock;
  clipboardApi api(cb, clock);
  reply r;
  std::thread t([&] { r = call(api, "POST", R"({"type":"text","text":"x"})"); });
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(clock.awaitSleepers(1));
    clock.advance(milliseconds(25));
  }
  t.join();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"the Windows clipboard is busy\"}\n");
}

// The Linux clipboard end to end through both handlers: what the Mac wrote it reads back after a change.
TEST(MemoryClipboard, TextAndPictureRoundTripWithTheSeqRules) {
  memoryClipboard cb;
  FakeClock clock;
  clipboardApi api(cb.ops(), clock);
  reply first = call(api, "GET");
  ASSERT_EQ(first.status, 200);
  // The raw string keeps the backslashes, so the handler receives JSON escapes, the second a
  // surrogate pair. The read below returns the same characters as plain UTF-8.
  reply set = call(api, "POST", R"({"type":"text","text":"caf\u00e9 \ud83d\ude00"})");
  ASSERT_EQ(set.status, 200);
  auto seq = json::parseObject(set.body).value().at("seq").as_int64();
  // Whoever wrote the text already has its number from the reply, so asking with that number gives
  // 204 and not its own text back.
  EXPECT_EQ(call(api, "GET", "", "since=" + std::to_string(seq)).status, 204);
  EXPECT_EQ(call(api, "GET", "", "since=1").body,
            "{\"seq\":" + std::to_string(seq) + ",\"type\":\"text\",\"text\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}\n");

  std::string png = onePixelPng();
  reply pic = call(api, "POST", R"({"type":"png","png":")" + base64Encode(png) + "\"}");
  ASSERT_EQ(pic.status, 200);
  auto picSeq = json::parseObject(pic.body).value().at("seq").as_int64();
  EXPECT_GT(picSeq, seq);
  reply got = call(api, "GET", "", "since=" + std::to_string(seq));
  EXPECT_EQ(got.body, "{\"seq\":" + std::to_string(picSeq) + ",\"type\":\"png\",\"png\":\"" + base64Encode(png) + "\"}\n");
}

TEST(MemoryClipboard, OneHolderAtATime) {
  memoryClipboard cb;
  ASSERT_TRUE(cb.open());
  bool otherOpened = true;
  // The temporary thread is joined in the same statement, so otherOpened is settled before the
  // check.
  std::thread([&] { otherOpened = cb.open(); }).join();
  EXPECT_FALSE(otherOpened);
  cb.close();
  std::thread([&] {
    otherOpened = cb.open();
    cb.close();
  }).join();
  EXPECT_TRUE(otherOpened);
}

TEST(Base64, RoundTripsAndRefusesNonStandardText) {
  // Lengths 0 to 3 cover each padding form, and the last string has bytes above 0x7F and a zero,
  // hence its explicit length.
  for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\xff\x00\x80", 3)}) {
    auto back = base64Decode(base64Encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  // In order: missing padding, the URL alphabet, data after padding, a single character whose 6
  // bits cannot fill a byte, and a space inside.
  for (const char* bad : {"Zm8", "Zm-_", "Zg==Zg==", "Z===", "Zm 8="}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace ombrix::helper
