#include "base/go_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace ombrix {

// GCC 12 warns of an overlapping copy in std::string's operator+ inlined here (-Wrestrict, or
// -Wstringop-overflow when inlined differently); there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
std::string goFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The shortest digits that read back, from the scientific form: [-]d[.ddd]e±XX.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (digits == "0") exp = 0;

  std::string out = negative ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    return out;
  }
  auto whole = static_cast<size_t>(exp) + 1;
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}
#pragma GCC diagnostic pop

namespace {

void appendGo(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "<nil>";
      return;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64:
      // Integers print as floating-point numbers do, so 1500000 gives "1.5e+06", and values beyond
      // 2^53 may be rounded.
      out += goFloat(static_cast<double>(v.get_int64()));
      return;
    case boost::json::kind::uint64:
      out += goFloat(static_cast<double>(v.get_uint64()));
      return;
    case boost::json::kind::double_:
      out += goFloat(v.get_double());
      return;
    case boost::json::kind::string:
      out.append(v.get_string().data(), v.get_string().size());
      return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ' ';
        first = false;
        appendGo(out, item);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      // Sorting pointers gives a stable key order without copying the values or reordering the
      // object.
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& kv : v.get_object()) members.push_back(&kv);
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      out += "map[";
      bool first = true;
      for (auto* kv : members) {
        if (!first) out += ' ';
        first = false;
        out.append(kv->key().data(), kv->key().size());
        out += ':';
        appendGo(out, kv->value());
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

std::string goValue(const json::value& v) {
  std::string out;
  appendGo(out, v);
  return out;
}

}  // namespace ombrix
