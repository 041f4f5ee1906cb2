// Small text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

bool equalFold(std::string_view a, std::string_view b);     // ASCII letter case ignored
bool containsFold(std::string_view text, std::string_view word);
bool hasPrefixFold(std::string_view text, std::string_view prefix);
std::string toLower(std::string_view s);
std::string_view trimSpace(std::string_view s);
std::vector<std::string> splitString(std::string_view s, char sep);
// UTF-8 <-> UTF-16 for the Windows wide-character calls.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace ombrix
