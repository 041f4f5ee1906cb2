// The only place Boost.JSON's implementation is compiled.
#include <boost/json/src.hpp>

#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/format.h"
#include "base/memory.h"
#include "base/strings.h"

namespace ombrix::json {
namespace {

// Deep enough for any document the system reads; shallow enough for recursion on a 1 MiB thread stack.
constexpr int kMaxDepth = 1000;
constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

// The byte as the syntax errors show it: 'x', '\n', '"'.
// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  appendUtf8(rune, c);
  std::string q = goQuote(rune);
  return "'" + q.substr(1, q.size() - 2) + "'";
}
#pragma GCC diagnostic pop

// A strict reader of one JSON text with the syntax error texts people know from Go services.
// Duplicate names keep the last value, at the position of the last occurrence, so that the last
// case-insensitive match of a name is also the last one written.
class Reader {
 public:
  // Only a view is kept, so the text must outlive the reader. Nothing resets pos_, so one Reader
  // serves one call of document() or first().
  explicit Reader(std::string_view text) : s_(text) {}

  // Reads one value, then insists that only white space follows: "1 2" fails at the '2'. On
  // failure the helpers have already left their text in err_.
  Result<value> document() {
    value v;
    if (!readValue(v, 0)) return fail(std::move(err_));
    skipSpace();
    if (pos_ < s_.size()) return fail(invalid("after top-level value"));
    return v;
  }

  // Stops right behind the value, so "12abc" gives 12 here while document() rejects it.
  Result<value> first() {
    value v;
    if (!readValue(v, 0)) return fail(std::move(err_));
    return v;
  }

  // Where reading stopped: the offending byte, or the end of the text.
  size_t position() const { return pos_; }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  // Needs !atEnd(). The cast keeps bytes from 0x80 up positive, which the range comparisons rely
  // on.
  unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }
  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  std::string invalid(std::string_view where) const {
    return "invalid character " + quoteChar(peek()) + " " + std::string(where);
  }
  // Stores the message and returns false, so a failing helper can end with "return error(...)" and
  // its callers merely pass the false upwards.
  bool error(std::string text) {
    err_ = std::move(text);
    return false;
  }
  // The error for the byte at pos_, or the end of input.
  bool bad(std::string_view where) { return error(atEnd() ? std::string(kUnexpectedEnd) : invalid(where)); }

  // Picks the reader by the first byte without consuming it; each reader steps over its own
  // opening byte. depth counts the containers already open, so a top-level array is read at depth
  // 1.
  bool readValue(value& out, int depth) {
    skipSpace();
    if (atEnd()) return error(std::string(kUnexpectedEnd));
    switch (peek()) {
      case '{': return readObject(out, depth + 1);
      case '[': return readArray(out, depth + 1);
      case '"': {
        std::string str;
        if (!readString(str)) return false;
        out = boost::json::string(str);
        return true;
      }
      case 't': return readLiteral("true", out, true);
      case 'f': return readLiteral("false", out, false);
      case 'n': return readLiteral("null", out, nullptr);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return readNumber(out);
        return bad("looking for beginning of value");
    }
  }

  // The caller has matched the first letter, so comparison starts at the second. "trux" stops at
  // the 'x' with "in literal true (expecting 'e')".
  template <class T>
  bool readLiteral(std::string_view word, value& out, T v) {
    ++pos_;
    for (size_t k = 1; k < word.size(); ++k, ++pos_) {
      if (atEnd()) return error(std::string(kUnexpectedEnd));
      if (peek() != static_cast<unsigned char>(word[k]))
        return error(invalid("in literal " + std::string(word) + " (expecting " + quoteChar(word[k]) + ")"));
    }
    out = v;
    return true;
  }

  // The members or elements of one container, from its opening byte to its closing one; each read
  // by readItem, comma-separated.
  template <class ReadItem>
  bool readItems(int depth, unsigned char close, std::string_view afterItem, ReadItem readItem) {
    // Checked before any element is read, which bounds the recursion through readValue: 1000
    // nested brackets pass and the 1001st fails.
    if (depth > kMaxDepth) return error("exceeded max depth");
    ++pos_;
    skipSpace();
    // The closing byte is accepted without an item only here, right after the opening one. After a
    // comma an item is required, so "[1,]" fails at the ']' as a missing value.
    if (!atEnd() && peek() == close) {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!readItem()) return false;
      skipSpace();
      if (atEnd()) return error(std::string(kUnexpectedEnd));
      if (peek() != ',' && peek() != close) return error(invalid(afterItem));
      // Consumes the separator in either case: a closing byte ends the container, a comma leads to
      // the next item.
      if (s_[pos_++] == close) return true;
    }
  }

  bool readObject(value& out, int depth) {
    object obj;
    bool ok = readItems(depth, '}', "after object key:value pair", [&] {
      skipSpace();
      if (atEnd() || peek() != '"') return bad("looking for beginning of object key string");
      std::string key;
      if (!readString(key)) return false;
      skipSpace();
      if (atEnd() || peek() != ':') return bad("after object key");
      ++pos_;
      value v;
      if (!readValue(v, depth)) return false;
      // emplace keeps an existing member, so the earlier one must go first. stable_erase also
      // preserves the order of the rest: {"a":1,"b":2,"a":3} becomes b:2, a:3.
      obj.stable_erase(key);
      obj.emplace(key, std::move(v));
      return true;
    });
    // out is assigned only once the whole container has been read; a failure leaves it as it was.
    if (ok) out = std::move(obj);
    return ok;
  }

  bool readArray(value& out, int depth) {
    array arr;
    bool ok = readItems(depth, ']', "after array element", [&] {
      value v;
      if (!readValue(v, depth)) return false;
      arr.push_back(std::move(v));
      return true;
    });
    if (ok) out = std::move(arr);
    return ok;
  }

  // Reads exactly four hex digits, shifting each in from the right: "20ac" gives 0x20AC. On a bad
  // digit pos_ still points at it, so the message names that character.
  bool readHex4(char32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k, ++pos_) {
      if (atEnd()) return error(std::string(kUnexpectedEnd));
      unsigned char c = peek();
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return error(invalid("in \\u hexadecimal character escape"));
      v = (v << 4) | static_cast<char32_t>(d);
    }
    return true;
  }

  // A string literal; malformed UTF-8 and lone surrogate escapes become U+FFFD.
  bool readString(std::string& out) {
    // Skips the opening quote, which the caller has seen. Text is appended to out as it is read,
    // so after a failure out may hold a part of the string.
    ++pos_;
    for (;;) {
      if (atEnd()) return error(std::string(kUnexpectedEnd));
      unsigned char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Control characters must be escaped in JSON; a raw line feed inside a string is an error.
      if (c < 0x20) return error(invalid("in string literal"));
      if (c != '\\') {
        // Decoding and encoding again turns each bad byte into U+FFFD, with length 1, so reading
        // resumes at the very next byte.
        Rune r = decodeRune(s_, pos_);
        appendUtf8(out, r.cp);
        pos_ += r.len;
        continue;
      }
      ++pos_;
      if (atEnd()) return error(std::string(kUnexpectedEnd));
      char e = static_cast<char>(peek());
      ++pos_;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp;
          if (!readHex4(cp)) return false;
          // A high surrogate counts only together with a low one in the next escape. substr cannot
          // throw here, as pos_ is at most the text's size.
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            char32_t lo;
            if (!readHex4(lo)) return false;
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;  // the second escape stands on its own
            }
          }
          // A surrogate that found no partner is still in cp here, and appendUtf8 replaces it with
          // U+FFFD.
          appendUtf8(out, cp);
          break;
        }
        default:
          // The escape letter was already consumed; stepping back lets invalid() name it.
          --pos_;
          return error(invalid("in string escape code"));
      }
    }
  }

  // Consumes a run of digits, possibly empty, and tells whether there was one. It sets no error
  // text, so a caller that needs a digit must report the lack itself.
  bool digits() {
    size_t start = pos_;
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  // Checks the JSON grammar by hand first, since from_chars alone would accept forms that JSON
  // forbids, such as "1." or "01". The caller guarantees that the first byte is '-' or a digit.
  bool readNumber(value& out) {
    size_t start = pos_;
    if (peek() == '-') {
      ++pos_;
      if (atEnd()) return error(std::string(kUnexpectedEnd));
      if (peek() < '0' || peek() > '9') return error(invalid("in numeric literal"));
    }
    // A leading zero stands alone: in "012" the number ends after the 0, and the caller then trips
    // over the '1'.
    if (peek() == '0') {
      ++pos_;
    } else {
      // The result can be ignored because a digit is known to be here.
      digits();
    }
    bool integer = true;
    if (!atEnd() && peek() == '.') {
      integer = false;
      ++pos_;
      if (!digits()) return bad("after decimal point in numeric literal");
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return bad("in exponent of numeric literal");
    }
    std::string_view lit = s_.substr(start, pos_ - start);
    const char* first = lit.data();
    const char* last = lit.data() + lit.size();
    // Integers take the narrowest fitting kind: int64 first, uint64 for 9223372036854775808, and
    // double from 18446744073709551616 on. A fraction or exponent makes the value a double even
    // when it is whole, so 1.0 and 1e3 are doubles.
    if (integer) {
      int64_t i;
      if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
        out = i;
        return true;
      }
      // from_chars takes no minus sign for unsigned types, so a negative number below the int64
      // range falls through to double.
      uint64_t u;
      if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
        out = u;
        return true;
      }
    }
    double d;
    auto r = std::from_chars(first, last, d);
    // The grammar has been checked, so what fails here is the range, as with 1e400.
    if (r.ec != std::errc() || r.ptr != last)
      return error("json: cannot unmarshal number " + std::string(lit) + " into Go value of type float64");
    out = d;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string err_;
};

Error typeError(std::string_view what, std::string_view key, std::string_view type) {
  return Error("json: cannot unmarshal " + std::string(what) + " into field " + std::string(key) + " of type " +
               std::string(type));
}

// Derives the type name for error texts from the range that readInt was given. A range that
// matches none of these pairs, the full int64 range included, reads as "int".
std::string intTypeName(int64_t min, int64_t max) {
  if (min == 0 && max == 65535) return "uint16";
  if (min == 0 && max == 4294967295LL) return "uint32";
  if (min == -2147483648LL && max == 2147483647LL) return "int32";
  return "int";
}

// Go's float64 text: shortest digits that read back the same, exponent form outside [1e-6, 1e21).
void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  // Zero is excluded because it lies below 1e-6 but is to be written as "0", not in exponent form.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, d, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, r.ptr);
  size_t n = text.size();
  // to_chars writes at least two exponent digits. For "1e-07" the 'e' is fourth from the end, and
  // erasing the zero gives "1e-7"; "1e+21" is left alone.
  if (exp && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  out += text;
}

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    // Length 1 for a byte from 0x80 up means malformed input. A genuine U+FFFD has length 3 and is
    // copied unchanged by the last branch.
    if (r.len == 1) {
      out += "\\ufffd";
    } else if (r.cp == 0x2028) {
      out += "\\u2028";
    } else if (r.cp == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  out.push_back('"');
}

void appendNewline(std::string& out, std::string_view indent, int depth) {
  out.push_back('\n');
  for (int k = 0; k < depth; ++k) out += indent;
}

// indent == nullptr: compact.
void appendValue(std::string& out, const value& v, const std::string_view* indent, int depth) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: appendDouble(out, v.get_double()); break;
    case boost::json::kind::string: appendString(out, v.get_string()); break;
    case boost::json::kind::array: {
      const auto& arr = v.get_array();
      out.push_back('[');
      for (size_t i = 0; i < arr.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (indent) appendNewline(out, *indent, depth + 1);
        appendValue(out, arr[i], indent, depth + 1);
      }
      // depth is the level of the container itself: its items stand one level deeper and its
      // closing bracket returns to this one. Empty containers stay "[]" and "{}" even when
      // indented.
      if (indent && !arr.empty()) appendNewline(out, *indent, depth);
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      out.push_back('{');
      bool first = true;
      for (const auto& m : obj) {
        if (!first) out.push_back(',');
        first = false;
        if (indent) appendNewline(out, *indent, depth + 1);
        appendString(out, m.key());
        out += indent ? ": " : ":";
        appendValue(out, m.value(), indent, depth + 1);
      }
      if (indent && !obj.empty()) appendNewline(out, *indent, depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string kindName(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: return "string";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    case boost::json::kind::null: return "null";
    // int64, uint64 and double share one name, since JSON text has only one number type.
    default: return "number";
  }
}

// A large document takes many times its text's size; once dropped, that memory is given back.
static void noteLargeDocument(std::string_view text) {
  if (text.size() >= (1u << 20)) noteLargeAllocation(text.size() * 8);
}

Result<value> parse(std::string_view text) {
  noteLargeDocument(text);
  try {
    return Reader(text).document();
  } catch (const std::exception& e) {  // allocation failure
    return fail(std::string("json: ") + e.what());
  }
}

Result<value> parse(std::string_view text, textPosition& stopped) {
  try {
    Reader reader(text);
    auto v = reader.document();
    if (!v) stopped = positionOf(text, reader.position());
    return v;
  } catch (const std::exception& e) {  // allocation failure
    return fail(std::string("json: ") + e.what());
  }
}

textPosition positionOf(std::string_view text, size_t offset) {
  textPosition at;
  offset = std::min(offset, text.size());
  for (size_t i = 0; i < offset; i++) {
    if (text[i] == '\n') {
      at.line++;
      at.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {  // one column per character
      at.column++;
    }
  }
  return at;
}

Result<value> parseFirst(std::string_view text) {
  noteLargeDocument(text);
  try {
    return Reader(text).first();
  } catch (const std::exception& e) {  // allocation failure
    return fail(std::string("json: ") + e.what());
  }
}

Result<object> parseObject(std::string_view text) {
  auto v = parse(text);
  if (!v) return fail(v.error());
  if (!v->is_object()) return fail("json: cannot unmarshal " + kindName(*v) + " into Go value of type object");
  // The value is local, so its object is moved out instead of being copied.
  return std::move(v->get_object());
}

const value* member(const object& obj, std::string_view key) {
  // The search runs on after a match so that the last one wins: {"Port":1,"port":2} gives 2 for
  // either spelling. The pointer leads into obj and is valid only while obj lives unchanged.
  const value* found = nullptr;
  for (const auto& m : obj)
    if (equalFold(m.key(), key)) found = &m.value();
  return found;
}

// out is written only on success, so a caller can preset a default and keep it when the member is
// absent, null or of the wrong type.
Status readString(const object& obj, std::string_view key, std::string& out) {
  const value* v = member(obj, key);
  if (!v || v->is_null()) return ok();
  if (!v->is_string()) return fail(typeError(kindName(*v), key, "string"));
  out = std::string(v->get_string());
  return ok();
}

Status readBool(const object& obj, std::string_view key, bool& out) {
  const value* v = member(obj, key);
  if (!v || v->is_null()) return ok();
  if (!v->is_bool()) return fail(typeError(kindName(*v), key, "bool"));
  out = v->get_bool();
  return ok();
}

// Accepts whole numbers from min to max, both included. The range also selects the type name in
// errors, so changing a caller's limits can change its error text.
Status readInt(const object& obj, std::string_view key, int64_t& out, int64_t min, int64_t max) {
  const value* v = member(obj, key);
  if (!v || v->is_null()) return ok();
  std::string type = intTypeName(min, max);
  if (v->is_int64()) {
    int64_t i = v->get_int64();
    if (i < min || i > max) return fail(typeError("number " + std::to_string(i), key, type));
    out = i;
    return ok();
  }
  if (v->is_uint64()) {
    uint64_t u = v->get_uint64();
    // A negative max must be caught first, as the cast would turn it into a huge unsigned number.
    // Values that Reader stores as uint64 exceed the int64 range and are refused here for any max.
    if (max < 0 || u > static_cast<uint64_t>(max)) return fail(typeError("number " + std::to_string(u), key, type));
    out = static_cast<int64_t>(u);
    return ok();
  }
  // Doubles are refused even when whole: 1e3 for a uint16 field reports "number 1000".
  if (v->is_double()) {
    std::string text;
    appendDouble(text, v->get_double());
    return fail(typeError("number " + text, key, type));
  }
  return fail(typeError(kindName(*v), key, type));
}

Status readUint32(const object& obj, std::string_view key, uint32_t& out) {
  // Starting from the current value makes an absent or null member write back the same number. The
  // limits passed to readInt ensure that the final cast loses nothing.
  int64_t v = out;
  auto st = readInt(obj, key, v, 0, 4294967295LL);
  if (!st) return st;
  out = static_cast<uint32_t>(v);
  return ok();
}

// Unlike the other field readers, null is not the same as absent here: it empties the list.
Status readStringList(const object& obj, std::string_view key, std::vector<std::string>& out) {
  const value* v = member(obj, key);
  if (!v) return ok();
  if (v->is_null()) {
    out.clear();
    return ok();
  }
  if (!v->is_array()) return fail(typeError(kindName(*v), key, "[]string"));
  // Collected aside so that a wrong item halfway through leaves out untouched.
  std::vector<std::string> list;
  list.reserve(v->get_array().size());
  for (const auto& item : v->get_array()) {
    if (item.is_null()) {
      // A null item becomes an empty string, so later items keep their positions.
      list.emplace_back();
    } else if (item.is_string()) {
      list.emplace_back(item.get_string());
    } else {
      return fail(typeError(kindName(item), key, "string"));
    }
  }
  out = std::move(list);
  return ok();
}

std::string encode(const value& v) {
  std::string out;
  appendValue(out, v, nullptr, 0);
  return out;
}

std::string encodeIndent(const value& v, std::string_view indent) {
  std::string out;
  appendValue(out, v, &indent, 0);
  return out;
}

}  // namespace ombrix::json
