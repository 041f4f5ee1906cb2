/*
 * Checks the exact text that goQuote, goList and goRecord produce, mainly which bytes and code
 * points goQuote escapes and in which form.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(GoQuote, EscapesLikePercentQ) {
  struct Case {
    std::string in;
    std::string_view out;
  };
  // Invalid UTF-8 is escaped byte by byte, while valid but unprintable code points are escaped
  // whole: the bytes c2 85 form U+0085 and give four hex digits, and U+F0000 needs the eight-digit
  // form. The NUL case passes a length because a plain literal would end there.
  const Case cases[] = {
      {"Run", R"("Run")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Program Files", R"("C:\\Program Files")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("\x00", 1), R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"ok\xc3(", R"("ok\xc3(")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is not UTF-8
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x83", R"("\u2003")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      {"'single'", R"("'single'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(goQuote(c.in), c.out) << c.out;
}

TEST(GoList, BlanksBetweenElements) {
  EXPECT_EQ(goList({}), "[]");
  EXPECT_EQ(goList({"a"}), "[a]");
  // Elements are not quoted, so an empty last one shows only as the blank before the bracket.
  EXPECT_EQ(goList({"thunderbolt", "usb4", ""}), "[thunderbolt usb4 ]");
}

TEST(GoRecord, NamesAndValues) {
  EXPECT_EQ(goRecord({}), "{}");
  EXPECT_EQ(goRecord({{"Index", "3"}, {"Name", "eth0"}}), "{Index:3 Name:eth0}");
}

}  // namespace
}  // namespace ombrix
