/*
 * Builds the one-line system description as pure text work: the callers read the registry or
 * os-release and pass the contents in. Small parsers for build numbers and quoted values feed the
 * two public functions, which keep no state and always return a nonempty line.
 */
#include "status/windows_version.h"

#include <cstdint>

#include "base/strings.h"

namespace ombrix::status {

namespace {

// The leading decimal integer; 0 when there is none.
uint64_t leadingNumber(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Saturates before the next digit could overflow, so an absurdly long number still compares as
    // large.
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// A value of an os-release line: the text after "=", unquoted.
std::string osReleaseValue(std::string_view v) {
  v = trimSpace(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      // Inside double quotes a backslash is dropped and the next character kept, so "a\"b" becomes
      // a"b; the bound keeps the closing quote from being taken as escaped.
      if (v[i] == '\\' && v.front() == '"' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::string windowsVersionText(const std::optional<windowsVersionValues>& values) {
  if (!values) return "Windows";
  std::string product = values->ProductName;
  constexpr std::string_view kTen = "Windows 10";
  // Build 22631 turns "Windows 10 Pro" into "Windows 11 Pro"; the edition after the prefix is
  // kept.
  if (product.starts_with(kTen) && leadingNumber(values->CurrentBuildNumber) > 21999)
    product = "Windows 11" + product.substr(kTen.size());
  std::string line = product + " " + values->DisplayVersion + " (build " + values->CurrentBuildNumber + ")";
  return std::string(trimSpace(line));
}

std::string linuxSystemDescription(std::string_view osRelease) {
  std::string pretty, name, version;
  for (const auto& raw : splitString(osRelease, '\n')) {
    std::string_view line = trimSpace(raw);
    auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    if (key == "PRETTY_NAME") pretty = osReleaseValue(line.substr(eq + 1));
    if (key == "NAME") name = osReleaseValue(line.substr(eq + 1));
    if (key == "VERSION") version = osReleaseValue(line.substr(eq + 1));
  }
  std::string described = !pretty.empty() ? pretty : std::string(trimSpace(name + " " + version));
  if (described.empty()) return "Linux";
  // An os-release may name anything; the stand-in must never read as Windows.
  if (containsFold(described, "windows")) return "Linux (" + described + ")";
  return described;
}

}  // namespace ombrix::status
