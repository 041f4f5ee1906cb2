#include "core/helper_flags.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/format.h"

namespace ombrix::core {
namespace {

constexpr const char* kHelperUsage =
    "Usage of helper:\n"
    "  -parent int\n"
    "    \tagent process id\n"
    "  -port int\n"
    "    \tport on 127.0.0.1\n"
    "  -token string\n"
    "    \ttoken the agent uses\n";

// Underscores may only stand between digits (or after a base prefix).
bool underscoresOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char b = static_cast<char>(s[1] | 0x20);
    if (b == 'x' || b == 'o' || b == 'b') {
      hex = b == 'x';
      i = 2;
      // The prefix counts as a digit, so 0x_1F is accepted, while 0x1__F fails at its second
      // underscore.
      saw = '0';
    }
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class intError { none, syntax, range };

// A signed integer in base 0: decimal, 0x hex, 0o or leading-0 octal, 0b binary, with underscores.
intError parseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return intError::syntax;
  std::string_view orig = s;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 1 && s[0] == '0') {
    if (s.size() >= 2 && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 2 && (s[1] == 'o' || s[1] == 'O')) {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 2 && (s[1] == 'b' || s[1] == 'B')) {
      base = 2;
      s.remove_prefix(2);
    } else {
      // A bare leading zero means octal: 010 gives 8, and 08 is a syntax error because 8 is no
      // octal digit.
      base = 8;
      s.remove_prefix(1);
      if (s.empty()) {
        out = 0;
        return intError::none;
      }
    }
  }
  if (s.empty()) return intError::syntax;
  bool underscores = false;
  uint64_t v = 0;
  bool overflow = false;
  // The negative side reaches one further: -9223372036854775808 fits, the same digits without the
  // sign do not.
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return intError::syntax;
    }
    if (d >= base) return intError::syntax;
    // The scan goes on after an overflow, because a bad character further along must still be
    // reported as a syntax error.
    if (!overflow) {
      // Rearranged from v * base + d > limit so that the test itself cannot wrap. In decimal with
      // limit 9223372036854775807 and v at 922337203685477580, a digit 7 still fits and an 8 sets
      // overflow.
      if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
        overflow = true;
      } else {
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
    }
  }
  // Checked on the original text, since whether an underscore is allowed depends on the prefix
  // already cut from s.
  if (underscores && !underscoresOK(orig)) return intError::syntax;
  if (overflow) return intError::range;
  // Negating in unsigned arithmetic also works for 2^63, which has no positive int64_t form.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return intError::none;
}

}  // namespace

helperParse parseHelperOptions(const std::vector<std::string>& args, std::ostream& err) {
  helperOptions opts;
  auto failWith = [&](const std::string& message) {
    err << message << "\n" << kHelperUsage;
    return helperParse{std::nullopt, 2};
  };
  size_t i = 0;
  while (i < args.size()) {
    std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + std::string(s));
    i++;
    bool hasValue = false;
    std::string_view value;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name != "port" && name != "token" && name != "parent") {
      if (name == "help" || name == "h") {
        err << kHelperUsage;
        return {std::nullopt, 0};
      }
      return failWith("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return failWith("flag needs an argument: -" + std::string(name));
    if (name == "token") {
      opts.token = std::string(value);
      continue;
    }
    int64_t n = 0;
    switch (parseInt(value, n)) {
      case intError::syntax:
        return failWith("invalid value " + goQuote(value) + " for flag -" + std::string(name) + ": parse error");
      case intError::range:
        return failWith("invalid value " + goQuote(value) + " for flag -" + std::string(name) +
                        ": value out of range");
      case intError::none:
        break;
    }
    (name == "port" ? opts.port : opts.parent) = n;
  }
  return {opts, 0};
}

}  // namespace ombrix::core
