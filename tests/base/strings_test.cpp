/*
 * Pins the text helpers down to single bytes: ASCII-only case folding, trimming and splitting,
 * UTF-8 decoding and checking, conversion to and from wide strings, and escaping for log output.
 * The same kinds of malformed UTF-8 (overlong forms, surrogates, values past U+10FFFF, cut
 * sequences) come back in several tables.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(Strings, FoldedComparisons) {
  EXPECT_TRUE(equalFold("Thunderbolt", "THUNDERBOLT"));
  EXPECT_FALSE(equalFold("Thunderbolt", "Thunderbol"));
  EXPECT_FALSE(equalFold("\xc3\xa9", "\xc3\x89"));  // only ASCII letters fold
  EXPECT_TRUE(containsFold("Thunderbolt(TM) Networking", "networking"));
  EXPECT_TRUE(containsFold("abc", ""));
  EXPECT_FALSE(containsFold("USB", "usb4"));
  EXPECT_TRUE(hasPrefixFold("HTTPS://x", "https://"));
  EXPECT_FALSE(hasPrefixFold("http", "https"));
  EXPECT_EQ(toLower("MiXeD 4"), "mixed 4");
}

TEST(Strings, TrimAndSplit) {
  EXPECT_EQ(trimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(trimSpace("   "), "");
  // Empty fields are kept, so three commas give four fields, and an empty input gives one empty
  // field, not an empty list.
  EXPECT_EQ(splitString("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(splitString("", ','), (std::vector<std::string>{""}));
}

TEST(Strings, DecodeRune) {
  struct Case {
    std::string_view s;
    char32_t cp;
    size_t len;
  };
  // Malformed input has length 1, so a caller stepping by len skips one byte and tries again. A
  // genuine U+FFFD has length 3, which tells it from an error.
  const Case cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xc0\xaf", kRuneError, 1},          // overlong
      {"\xe0\x80\xaf", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xe2\x82", kRuneError, 1},          // cut short
      {"\x80", kRuneError, 1},
      {"\xc3(", kRuneError, 1},
  };
  for (const auto& c : cases) {
    Rune r = decodeRune(c.s, 0);
    EXPECT_EQ(r.cp, c.cp) << testing::PrintToString(c.s);
    EXPECT_EQ(r.len, c.len) << testing::PrintToString(c.s);
  }
}

TEST(Strings, WideRoundTrip) {
  const std::string samples[] = {"", "C:\\ProgramData\\Ombrix", "caf\xc3\xa9 \xe2\x82\xac",
                                 "Mac \xf0\x9f\x98\x80 (Ombrix).lnk", "\xf4\x8f\xbf\xbf"};
  for (const auto& s : samples) EXPECT_EQ(narrow(widen(s)), s);
  if constexpr (sizeof(wchar_t) == 2) {
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    EXPECT_EQ(widen("\xf0\x9f\x98\x80"), std::wstring({wchar_t(0xD83D), wchar_t(0xDE00)}));
    EXPECT_EQ(narrow(std::wstring({wchar_t(0xD83D)})), "\xef\xbf\xbd");  // lone surrogate
    EXPECT_EQ(narrow(std::wstring({wchar_t(0xDE00), L'x'})), "\xef\xbf\xbdx");
  } else {
    EXPECT_EQ(widen("\xf0\x9f\x98\x80"), std::wstring(1, wchar_t(0x1F600)));
  }
  // The literal is split because b is a hex digit and would otherwise join the escape before it.
  EXPECT_EQ(widen("a\xff" "b"), std::wstring(L"a\uFFFDb"));
  EXPECT_EQ(widen("\xc3"), std::wstring(L"\uFFFD"));
}

TEST(Strings, EscapeControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"screens changed", "screens changed"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"x\r\n2027/01/02 21:00:00 helper: forged", "x\\r\\n2027/01/02 21:00:00 helper: forged"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"tab\there", "tab\\there"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"C:\\Users\\Ann\\b.jpg", "C:\\Users\\Ann\\b.jpg"},  // paths keep their backslashes
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"bad \xff\xfe end", "bad \\xff\\xfe end"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"next line \xc2\x85 here", "next line \\u0085 here"},
      {"\xef\xbf\xbd stays", "\xef\xbf\xbd stays"},  // a real U+FFFD is text
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.out) << c.in;
}

TEST(Strings, ValidUtf8) {
  struct Case {
    std::string in;
    bool valid;
  };
  // U+FFFD in the input is valid text, so finding that character after decoding is no proof of bad
  // bytes.
  const Case cases[] = {{"", true},          {"plain", true},     {"caf\xc3\xa9", true}, {"\xef\xbf\xbd", true},
                        {"\xff", false},     {"a\xc3", false},    {"\xc0\xaf", false},   {"\xed\xa0\x80", false},
                        {"\xf4\x90\x80\x80", false}};
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
}

}  // namespace
}  // namespace ombrix
