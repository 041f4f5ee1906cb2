/*
 * Turns arbitrary names into usable file names and resolves clashes by numbering. Callers pass a
 * name through cleanName first and then through a nameChooser, which remembers what its batch has
 * used and also asks about the folder.
 */
#include "helper/names.h"

#include <array>

#include "base/strings.h"
#include "helper/simple_fold.h"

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

}  // namespace

// The order matters: trimming can leave nothing or expose a device name, so both checks follow it.
// "a:b?" becomes "a_b_", "..." becomes "item", and "CON. " is trimmed to "CON" and becomes "_CON".
std::string cleanName(std::string_view requested) {
  std::string out;
  out.reserve(requested.size());
  for (size_t i = 0; i < requested.size();) {
    Rune r = decodeRune(requested, i);
    if (forbidden(r.cp)) out.push_back('_');
    else appendUtf8(out, r.cp);
    i += r.len;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return "item";
  if (isReservedDeviceName(out)) out.insert(0, "_");
  return out;
}

bool isReservedDeviceName(std::string_view name) {
  // Only the part before the first dot counts, so "nul.tar.gz" is reserved as well.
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

// The parts are views into name and live no longer than it does. In "a.b/c" the dot lies before
// the separator, so there is no extension.
stemAndExtension splitExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string numberedName(std::string_view name, uint64_t n) {
  auto [stem, ext] = splitExtension(name);
  std::string out(stem);
  out += " (" + std::to_string(n) + ")";
  out += ext;
  return out;
}

// The batch is compared by folded name; the folder is asked about the name as spelled.
bool nameChooser::taken(const std::string& candidate) const {
  return chosen_.contains(foldCase(candidate)) || (exists_ && exists_(candidate));
}

std::string nameChooser::choose(const std::string& cleaned) {
  std::string result = cleaned;
  if (taken(cleaned)) {
    // Numbers below the last one handed out for this name were taken then and stay taken, so a
    // batch of many equal names does not try them all again for every name.
    std::string key = foldCase(cleaned);
    // A reference into the map, so the loop advances the stored counter itself. For "a.txt" three
    // times and an empty folder, the second tries 2 and leaves 3, where the third starts.
    uint64_t& n = nextTry_.try_emplace(key, 2).first->second;
    for (;; ++n) {
      result = numberedName(cleaned, n);
      if (!taken(result)) break;
    }
    ++n;
  }
  // Numbered results are recorded too, so a later request for "a (2).txt" cannot reuse one.
  chosen_.insert(foldCase(result));
  return result;
}

}  // namespace ombrix::helper
