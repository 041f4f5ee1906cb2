/*
 * Checks the JSON layer from text to values and back: parsing with its exact error messages,
 * member lookup, typed reads into variables, and encoding. Most tests are tables of input and
 * expected text, with the input shown when a case fails. The read functions look up a member by
 * name and write to the caller's variable only on success, so several tests check what the
 * variable holds after a null, absent or unsuitable member. The encoding tests fix the exact
 * bytes, including member order.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrix::json {
namespace {

TEST(JsonParse, SyntaxErrorsReadLikeTheCommonDecoder) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Text that stops too early gives the end-of-input message, even inside a word such as tru,
  // while a wrong character is reported with what the parser expected at that point. In 01 the 0
  // is already a complete number, so the 1 is reported as what follows it: after the top-level
  // value, or after an array element inside brackets. A trailing comma is reported at the closing
  // bracket, because another key or value has to come first.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{}x", "invalid character 'x' after top-level value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[01]", "invalid character '1' after array element"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.", "unexpected end of JSON input"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    // Stops the test here if parsing succeeded, since there would be no error to read below.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(JsonParse, ValuesAndEscapes) {
  // The escapes for D83D and DE00 form a surrogate pair and become one character of four bytes,
  // while the lone D800 becomes U+FFFD. The value of u is the largest uint64; big is one more,
  // fits no 64-bit integer and is held as a double.
  auto r = parse(R"( {"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\ud800x","i":-5,"u":18446744073709551615,"d":1.5e2,
                    "big":18446744073709551616,"t":true,"f":false,"n":null,"a":[1,[]],"o":{}} )");
  ASSERT_TRUE(r) << r.error().text();
  const auto& o = r->get_object();
  EXPECT_EQ(o.at("s").get_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx");
  EXPECT_EQ(o.at("i").get_int64(), -5);
  EXPECT_EQ(o.at("u").get_uint64(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(o.at("d").get_double(), 150.0);
  EXPECT_TRUE(o.at("big").is_double());
  EXPECT_TRUE(o.at("t").get_bool());
  EXPECT_FALSE(o.at("f").get_bool());
  EXPECT_TRUE(o.at("n").is_null());
  EXPECT_EQ(o.at("a").get_array().size(), 2u);
  EXPECT_TRUE(o.at("o").get_object().empty());
}

TEST(JsonParse, MalformedUtf8InStringsBecomesReplacementCharacters) {
  // Each bad byte is replaced on its own: ff is one, and c0 af, an overlong form, counts as two,
  // which makes three replacement characters.
  auto r = parse("\"a\xff\xc0\xafz\"");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_string(), "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz");
}

TEST(JsonParse, NestingIsBounded) {
  // The depth error must come while the opening brackets are being read, before the missing
  // closing ones could be reported as an early end. The limit lies somewhere from 500 to 4999
  // levels; the test does not fix it more closely.
  std::string deep(5000, '[');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exceeded max depth");
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(parse(ok));
}

TEST(JsonParse, ParseFirstReadsOneValueAndLeavesTheRest) {
  struct Case {
    std::string_view text;
    std::string_view value;  // encoded; empty when an error is expected
    std::string_view error;
  };
  // Whatever follows the first complete value is ignored, so 01 yields 0, where parse() reports
  // the 1 as an error. A first value that is broken or cut short still fails with the same
  // messages as parse().
  const Case cases[] = {
      {"{}x", "{}", ""},
      {"{} {}", "{}", ""},
      {"  [1,2] garbage", "[1,2]", ""},
      {"01", "0", ""},
      {"nullx", "null", ""},
      {"\"a\"\"b\"", "\"a\"", ""},
      {"", "", "unexpected end of JSON input"},
      {"   ", "", "unexpected end of JSON input"},
      {"[1,2", "", "unexpected end of JSON input"},
      {"x{}", "", "invalid character 'x' looking for beginning of value"},
      {"tru", "", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto r = parseFirst(c.text);
    // Encoded JSON is at least one character long, so an empty expected value can safely mark the
    // error cases.
    if (c.value.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(encode(*r), c.value);
    }
  }
}

TEST(JsonParse, ParseObjectRejectsOtherKinds) {
  EXPECT_TRUE(parseObject("{\"a\":1}"));
  // These are valid JSON of another kind and get a type error; null is refused as well. Text that
  // is not valid JSON keeps its syntax error, as the check after the loop shows.
  for (std::string_view text : {"[]", "1", "\"x\"", "null"}) {
    auto r = parseObject(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().text().find("cannot unmarshal"), std::string::npos) << r.error().text();
  }
  EXPECT_EQ(parseObject("{").error().text(), "unexpected end of JSON input");
}

TEST(JsonMember, LastCaseInsensitiveMatchWins) {
  struct Case {
    std::string_view text;
    int64_t want;
  };
  // Position decides, and an exact spelling gets no preference: prefix_len 1 followed by
  // Prefix_Len 2 gives 2. In the case with three members the repeated prefix_len moves behind
  // PREFIX_LEN with its new value, so the result is 3.
  const Case cases[] = {
      {R"({"prefix_len":1})", 1},
      {R"({"PREFIX_LEN":2})", 2},
      {R"({"prefix_len":1,"Prefix_Len":2})", 2},
      {R"({"Prefix_Len":2,"prefix_len":1})", 1},
      {R"({"prefix_len":1,"PREFIX_LEN":2,"prefix_len":3})", 3},
      {R"({"prefix_len":1,"prefix_len":4})", 4},
  };
  for (const auto& c : cases) {
    auto o = parseObject(c.text);
    ASSERT_TRUE(o) << c.text;
    int64_t v = 0;
    ASSERT_TRUE(readInt(*o, "prefix_len", v)) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
  auto o = parseObject(R"({"prefix_lenx":1})");
  // The whole name has to match, not just its beginning; a member that is not found comes back as
  // a null pointer.
  EXPECT_EQ(member(*o, "prefix_len"), nullptr);
}

TEST(JsonRead, LenientRules) {
  auto o = parseObject(R"({"s":"x","b":true,"i":-7,"u":4294967295,"l":["a",null,"b"],
                           "ns":null,"nb":null,"ni":null,"nu":null,"nl":null})");
  ASSERT_TRUE(o);
  // Each variable starts with something other than the value expected from its read, so a read
  // that reports success without storing anything is noticed.
  std::string s = "keep";
  bool b = false;
  int64_t i = 9;
  uint32_t u = 9;
  std::vector<std::string> l{"default"};
  // Lookup ignores case here as well: S finds the member s.
  ASSERT_TRUE(readString(*o, "S", s));
  ASSERT_TRUE(readBool(*o, "b", b));
  ASSERT_TRUE(readInt(*o, "i", i));
  ASSERT_TRUE(readUint32(*o, "u", u));
  // The list replaces the default element instead of being added to it, and its null element
  // becomes an empty text, which gives three entries.
  ASSERT_TRUE(readStringList(*o, "l", l));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(b);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(u, 4294967295u);
  EXPECT_EQ(l, (std::vector<std::string>{"a", "", "b"}));

  // Null keeps texts, numbers and flags, and empties a list; absence keeps everything.
  ASSERT_TRUE(readString(*o, "ns", s));
  ASSERT_TRUE(readBool(*o, "nb", b));
  ASSERT_TRUE(readInt(*o, "ni", i));
  ASSERT_TRUE(readUint32(*o, "nu", u));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(b);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(u, 4294967295u);
  // Checked while the list still has its three entries; once the null read below has emptied it,
  // there would be nothing left to keep.
  ASSERT_TRUE(readStringList(*o, "absent", l));
  EXPECT_EQ(l.size(), 3u);
  ASSERT_TRUE(readStringList(*o, "nl", l));
  EXPECT_TRUE(l.empty());
  ASSERT_TRUE(readString(*o, "absent", s));
  EXPECT_EQ(s, "x");
}

TEST(JsonRead, WrongTypesAndNumbersThatDoNotFit) {
  auto o = parseObject(R"({"str":"5","num":5,"neg":-1,"frac":1.5,"whole":2.0,"huge":99999999999999999999,
                           "big":4294967296,"arr":[1],"obj":{},"bool":true,"list":["a",3]})");
  ASSERT_TRUE(o);
  std::string s;
  bool b = false;
  int64_t i = 0;
  uint32_t u = 0;
  std::vector<std::string> l;
  struct Case {
    Status got;
    std::string_view want;
  };
  // The reads run while this table is built, so the checks after the loop cover them together.
  // Messages show a number as it is stored, not as it was written: 2.0 appears as 2, and the
  // twenty nines, held as a double, appear as 1 followed by twenty zeros. A whole number written
  // with a fraction is still refused as an integer. The value of big is 2 to the power 32, one
  // above the uint32 range.
  const Case cases[] = {
      {readInt(*o, "str", i), "json: cannot unmarshal string into field str of type int"},
      {readInt(*o, "frac", i), "json: cannot unmarshal number 1.5 into field frac of type int"},
      {readInt(*o, "whole", i), "json: cannot unmarshal number 2 into field whole of type int"},
      {readInt(*o, "huge", i), "json: cannot unmarshal number 100000000000000000000 into field huge of type int"},
      {readInt(*o, "num", i, 8, 4), "json: cannot unmarshal number 5 into field num of type int"},
      {readInt(*o, "bool", i), "json: cannot unmarshal bool into field bool of type int"},
      {readUint32(*o, "neg", u), "json: cannot unmarshal number -1 into field neg of type uint32"},
      {readUint32(*o, "big", u), "json: cannot unmarshal number 4294967296 into field big of type uint32"},
      {readString(*o, "num", s), "json: cannot unmarshal number into field num of type string"},
      {readString(*o, "arr", s), "json: cannot unmarshal array into field arr of type string"},
      {readBool(*o, "str", b), "json: cannot unmarshal string into field str of type bool"},
      {readStringList(*o, "str", l), "json: cannot unmarshal string into field str of type []string"},
      {readStringList(*o, "obj", l), "json: cannot unmarshal object into field obj of type []string"},
      {readStringList(*o, "list", l), "json: cannot unmarshal number into field list of type string"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
  EXPECT_EQ(i, 0);
  EXPECT_EQ(u, 0u);
  // The list read fails at its second element, so the text a before it must not have reached the
  // caller's list.
  EXPECT_TRUE(l.empty());
}

TEST(JsonEncode, StringsAreEscapedForHtmlAndLineSeparators) {
  struct Case {
    std::string in;
    std::string_view out;
  };
  // Newline, return and tab have short escapes, while the other control characters shown,
  // backspace and form feed included, take the four-digit form. DEL and the slash pass unchanged.
  // Each invalid byte gives one escaped U+FFFD, so the three bytes of an encoded surrogate give
  // three. The literal with ff is split because the b after it would otherwise be read as another
  // hex digit.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"a\xff" "b\xed\xa0\x80", R"("a\ufffdb\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(value(c.in)), c.out) << c.in;
}

TEST(JsonEncode, NumbersInTheirShortestForm) {
  struct Case {
    double in;
    std::string_view out;
  };
  // Plain decimals reach down to 1e-6 and up to just below 1e21, with exponent form outside that
  // range: 1e20 is written in full and 1e21 is not. Negative zero keeps its sign. JSON has no form
  // for NaN or infinity, so both become null.
  const Case cases[] = {
      {1.0, "1"},          {0.5, "0.5"},        {47.0, "47"},         {-2.25, "-2.25"},
      {0.1, "0.1"},        {1e-6, "0.000001"},  {1e-7, "1e-7"},       {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},          {1e21, "1e+21"},      {1.2345e300, "1.2345e+300"},
      {0.0, "0"},          {-0.0, "-0"},        {123456.789, "123456.789"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(value(c.in)), c.out) << c.in;
  // The smallest int64 cannot be written as one literal, because 9223372036854775808 without its
  // minus sign does not fit the type; hence the subtraction.
  EXPECT_EQ(encode(value(int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(encode(value(uint64_t{18446744073709551615u})), "18446744073709551615");
}

TEST(JsonEncode, ObjectsKeepInsertionOrder) {
  object o;
  o["zeta"] = 1;
  o["alpha"] = "a";
  o["mid"] = array{true, nullptr, 2.5};
  o["empty"] = object{};
  EXPECT_EQ(encode(o), R"({"zeta":1,"alpha":"a","mid":[true,null,2.5],"empty":{}})");
  // Parsing keeps the written order too, a repeated name moving to its last place.
  auto p = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(p);
  EXPECT_EQ(encode(*p), R"({"a":2,"b":3})");
}

TEST(JsonEncode, IndentedForm) {
  object o;
  o["unplugged_sleep_minutes"] = 30;
  o["list"] = array{"a", object{{"k", array{}}}};
  o["none"] = object{};
  // Empty objects and arrays stay on one line, nested or at the top, while others put each entry
  // on its own line. The result has no newline at its end.
  EXPECT_EQ(encodeIndent(o, "  "),
            "{\n"
            "  \"unplugged_sleep_minutes\": 30,\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    {\n"
            "      \"k\": []\n"
            "    }\n"
            "  ],\n"
            "  \"none\": {}\n"
            "}");
  EXPECT_EQ(encodeIndent(array{}, "  "), "[]");
  EXPECT_EQ(encodeIndent(value(5), "  "), "5");
}

TEST(JsonEncode, RoundTrip) {
  // The text is already in the encoder's own form, which is why it can come back byte for byte. A
  // bare < in its place would return escaped.
  std::string text = R"({"s":"\u003c\u2028\n","n":[1,-2,0.25,1e+21],"o":{"x":null,"y":false}})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(encode(*v), text);
}

}  // namespace
}  // namespace ombrix::json
