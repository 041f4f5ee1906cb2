/*
 * Resolves a program name to a path by rules passed in as values. lookPath picks the Windows or
 * the Linux search; each builds candidates in order and returns the first one that rules.isProgram
 * accepts. A name with a folder part skips the search path.
 */
#include "platform/program_search.h"

#include <optional>
#include <string_view>

#include "base/strings.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

constexpr int kNotFound = 2;  // ENOENT and ERROR_FILE_NOT_FOUND alike

// Empty entries are kept: "a::b" gives "a", "" and "b", "a:" ends with an empty entry, and an
// empty string gives a single empty one. The callers decide what an empty entry means.
std::vector<std::string> splitList(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Only a dot in the last path part counts: "dir.d\tool" has no extension, "dir\tool.exe" has one.
bool hasExtension(std::string_view name) {
  auto slash = name.find_last_of("\\/");
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

// Windows: the name as it is when it has an extension, then with each executable extension.
std::optional<std::string> tryWindows(const std::string& base, const programSearch& rules) {
  // A dotted name that is not found as it stands still goes through the extensions, so "tool.v2"
  // can match "tool.v2.exe".
  if (hasExtension(base) && rules.isProgram(base)) return base;
  for (const auto& e : rules.extensions)
    if (rules.isProgram(base + e)) return base + e;
  return std::nullopt;
}

Result<std::string> lookWindows(const std::string& program, const programSearch& rules) {
  // The colon also catches a name such as "C:tool", which has a drive but no slash.
  if (program.find_first_of("\\/:") != std::string::npos) {
    if (auto p = tryWindows(program, rules)) return *p;
    return fail("exec: \"" + program + "\": file does not exist", kNotFound);
  }
  for (auto& dir : splitList(rules.path, ';')) {
    if (dir.empty()) continue;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    if (auto p = tryWindows(dir + program, rules)) return *p;
  }
  return fail("exec: \"" + program + "\": executable file not found in %PATH%", kNotFound);
}

Result<std::string> lookLinux(const std::string& program, const programSearch& rules) {
  if (program.find('/') != std::string::npos) {
    if (rules.isProgram(program)) return program;
    return fail(systemError("fork/exec " + program, kNotFound));
  }
  for (const auto& dir : splitList(rules.path, ':')) {
    // An empty entry stands for the current directory: with the path "/bin:", tool is tried as
    // "/bin/tool" and then "./tool".
    std::string candidate = dir.empty() ? std::string(".") : dir;
    candidate += '/';
    candidate += program;
    if (rules.isProgram(candidate)) return candidate;
  }
  return fail("exec: \"" + program + "\": executable file not found in $PATH", kNotFound);
}

}  // namespace

Result<std::string> lookPath(const std::string& program, const programSearch& rules) {
  return rules.windows ? lookWindows(program, rules) : lookLinux(program, rules);
}

std::vector<std::string> windowsExtensions(const std::string& pathext) {
  std::vector<std::string> out;
  for (auto& e : splitList(pathext, ';'))
    if (!e.empty()) out.push_back(e);
  // A value made only of separators, such as ";;", ends up here as well.
  if (out.empty()) out = {".com", ".exe", ".bat", ".cmd"};
  return out;
}

}  // namespace ombrix::platform
