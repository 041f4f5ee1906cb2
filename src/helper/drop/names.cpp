#include "helper/drop/names.h"

#include <array>

#include "base/format.h"
#include "base/strings.h"
#include "helper/drop/simple_fold.h"

namespace ombrix::helper {
namespace {

bool forbidden(char32_t cp) {
  if (cp < 0x20) return true;
  switch (cp) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

size_t runeUnits(const Rune& r, nameUnit unit) {
  if (unit == nameUnit::bytes) return r.len;
  return r.cp >= 0x10000 && r.cp != kRuneError ? 2 : 1;
}

// The longest start of s at a character boundary that is at most limit units long.
std::string_view cutUnits(std::string_view s, size_t limit, nameUnit unit) {
  size_t used = 0, i = 0;
  while (i < s.size()) {
    Rune r = decodeRune(s, i);
    size_t u = runeUnits(r, unit);
    if (used + u > limit) break;
    used += u;
    i += r.len;
  }
  return s.substr(0, i);
}

// stem and tail within limit units: the stem cut when the tail leaves room, else the whole cut.
std::string fitTail(std::string_view stem, std::string_view tail, size_t limit, nameUnit unit) {
  size_t tailUnits = nameLength(tail, unit);
  if (nameLength(stem, unit) + tailUnits <= limit) return std::string(stem) + std::string(tail);
  if (tailUnits < limit) return std::string(cutUnits(stem, limit - tailUnits, unit)) + std::string(tail);
  return std::string(cutUnits(std::string(stem) + std::string(tail), limit, unit));
}

void trimTrailingDotsAndSpaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

}  // namespace

size_t nameLength(std::string_view name, nameUnit unit) {
  if (unit == nameUnit::bytes) return name.size();
  size_t n = 0;
  for (size_t i = 0; i < name.size();) {
    Rune r = decodeRune(name, i);
    n += runeUnits(r, unit);
    i += r.len;
  }
  return n;
}

std::string capName(std::string_view name, size_t limit, nameUnit unit) {
  if (nameLength(name, unit) <= limit) return std::string(name);
  auto [stem, ext] = splitExtension(name);
  return fitTail(stem, ext, limit, unit);
}

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
std::string cleanName(std::string_view requested, nameUnit unit) {
  std::string out;
  out.reserve(requested.size());
  for (size_t i = 0; i < requested.size();) {
    Rune r = decodeRune(requested, i);
    if (forbidden(r.cp)) out.push_back('_');
    else appendUtf8(out, r.cp);
    i += r.len;
  }
  trimTrailingDotsAndSpaces(out);
  // A cut can end the name in a dot or a space again, and the "_" of a device name needs a unit.
  out = capName(out, kNameLimit, unit);
  trimTrailingDotsAndSpaces(out);
  if (out.empty()) return "item";
  if (isReservedDeviceName(out)) {
    // Cut from the end: the device name at the start stays what it is.
    out = std::string(cutUnits(out, kNameLimit - 1, unit));
    trimTrailingDotsAndSpaces(out);
    out.insert(0, "_");
  }
  return out;
}
#pragma GCC diagnostic pop

bool isReservedDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper.push_back(asciiUpper(c));
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto n : kNames)
    if (upper == n) return true;
  std::string_view u = upper;
  if (u.size() < 4 || (u.substr(0, 3) != "COM" && u.substr(0, 3) != "LPT")) return false;
  std::string_view digit = u.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // Windows counts the superscript digits one to three as digits here.
  return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

stemAndExtension splitExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string numberedName(std::string_view name, uint64_t n, nameUnit unit) {
  auto [stem, ext] = splitExtension(name);
  std::string number = " (" + std::to_string(n) + ")";
  if (nameLength(number, unit) + nameLength(ext, unit) < kNameLimit)
    return fitTail(stem, number + std::string(ext), kNameLimit, unit);
  // An extension too long to keep beside a number is cut like the rest; the number stays.
  return std::string(cutUnits(name, kNameLimit - nameLength(number, unit), unit)) + number;
}

Result<bool> nameChooser::taken(const std::string& candidate) const {
  if (chosen_.contains(foldCase(candidate))) return true;
  if (!exists_) return false;
  return exists_(candidate);
}

Result<std::string> nameChooser::choose(const std::string& cleaned) {
  std::string result = cleaned;
  auto first = taken(cleaned);
  if (!first) return fail(first.error());
  if (*first) {
    // Numbers below the last one handed out for this name were taken then and stay taken, so a
    // batch of many equal names does not try them all again for every name.
    std::string key = foldCase(cleaned);
    uint64_t& n = nextTry_.try_emplace(key, 2).first->second;
    for (uint64_t tries = 0;; ++n, ++tries) {
      if (tries == kNumberedTries)
        return fail("no free name for " + goQuote(cleaned) + " after " + std::to_string(kNumberedTries) + " numbers");
      result = numberedName(cleaned, n);
      auto t = taken(result);
      if (!t) return fail(t.error());
      if (!*t) break;
    }
    ++n;
  }
  chosen_.insert(foldCase(result));
  return result;
}

nameClaim& nameClaim::operator=(nameClaim&& o) noexcept {
  if (this != &o) {
    if (owner_) owner_->release(keys_);
    owner_ = o.owner_;
    keys_ = std::move(o.keys_);
    o.owner_ = nullptr;
  }
  return *this;
}

nameClaim::~nameClaim() {
  if (owner_) owner_->release(keys_);
}

std::string nameReservations::key(const std::string& folder, const std::string& name) const {
  // The folder and the name with a byte between them that neither can hold.
  std::string k = folder;
  k.push_back('\0');
  k += name;
  return ignoreCase_ ? foldCase(k) : k;
}

Result<std::vector<std::string>> nameReservations::reserve(const std::string& folder, const chooseFunc& choose,
                                                            nameClaim& claim) {
  nameClaim mine;
  Result<std::vector<std::string>> names;
  {
    std::lock_guard lock(mu_);
    names = choose([&](const std::string& name) { return held_.contains(key(folder, name)); });
    if (!names) return names;
    mine.owner_ = this;
    for (const auto& n : *names) {
      std::string k = key(folder, n);
      if (held_.insert(k).second) mine.keys_.push_back(std::move(k));
    }
  }
  claim = std::move(mine);  // outside the lock: an earlier claim given back here takes it
  return names;
}

size_t nameReservations::held() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

void nameReservations::release(const std::vector<std::string>& keys) {
  std::lock_guard lock(mu_);
  for (const auto& k : keys) held_.erase(k);
}

}  // namespace ombrix::helper
