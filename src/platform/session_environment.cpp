/*
 * Adds the display variables to a child's environment without disturbing its order. For each name
 * the agent has a value for, one pass over the entries both looks for an existing entry and finds
 * the insertion point.
 */
#include "platform/session_environment.h"

#include <string_view>

namespace ombrix::platform {

namespace {

// Windows' per-drive entries ("=C:=C:\") begin with '=': the name ends at the next one.
std::string_view nameOf(std::string_view entry) {
  // Searching from index 1 passes over a leading '=': "=C:=C:\" gives "=C:" and "PATH=x" gives
  // "PATH". With no '=' found, the whole entry is the name.
  auto eq = entry.find('=', entry.empty() ? 0 : 1);
  return entry.substr(0, eq);
}

}  // namespace

std::vector<std::string> withDisplayVariables(std::vector<std::string> entries,
                                              const std::function<std::string(const char*)>& agentValue,
                                              bool namesIgnoreCase) {
  // Windows orders its blocks by the upper-case names.
  auto key = [namesIgnoreCase](std::string_view name) {
    std::string k(name);
    if (namesIgnoreCase)
      for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
  };
  for (const char* var : kDisplayVariables) {
    std::string value = agentValue(var);
    if (value.empty()) continue;
    std::string want = key(var);
    bool present = false;
    auto at = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      std::string have = key(nameOf(*it));
      if (have == want) {
        present = true;
        break;
      }
      // Only the first larger name sets the position, but the scan goes on, since an unsorted
      // block may still hold the name further down.
      if (at == entries.end() && have > want) at = it;
    }
    if (!present) entries.insert(at, std::string(var) + "=" + value);
  }
  return entries;
}

}  // namespace ombrix::platform
