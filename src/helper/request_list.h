// The one list of strings a JSON request body must carry (the drop's names, the outbox's paths).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace ombrix::helper {

// The non-empty list under key in a body of at most limit bytes; nullopt for a body too long, not a JSON
// object, or a list that is missing, empty or of the wrong type.
std::optional<std::vector<std::string>> readRequiredList(http::Request& r, size_t limit, std::string_view key);

}  // namespace ombrix::helper
