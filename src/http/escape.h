// Percent-encoding of URL paths and queries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrix::http {

enum class escapeMode { path, query };

// Decodes %XX (and "+" as a space in a query); nullopt for a malformed escape.
std::optional<std::string> unescape(std::string_view s, escapeMode mode);
// Escapes a decoded path for the request line: "/a b" -> "/a%20b".
std::string escapePath(std::string_view path);

}  // namespace ombrix::http
