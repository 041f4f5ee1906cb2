// The system's message formats: %q quoting with Go's escapes, %v lists, %+v records.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix {

// A double-quoted string with backslash escapes, as Go's %q writes it ("a\"b", "\x00", "\u00a0").
std::string goQuote(std::string_view s);
// Elements separated by blanks in square brackets: "[a b]".
std::string goList(const std::vector<std::string>& items);
// A record as field names and values in braces: "{Index:3 Name:eth0}".
std::string goRecord(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace ombrix
