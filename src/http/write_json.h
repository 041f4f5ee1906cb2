// Every JSON reply of the agent's and the helper's API goes through writeJSON.
#pragma once

#include <string>

#include "base/json.h"
#include "http/handler.h"

namespace ombrix {

// "Content-Type: application/json", the encoded value, then one line feed.
void writeJSON(http::ResponseWriter& w, int status, const json::value& v);
// The error object {"error": message}.
void writeError(http::ResponseWriter& w, int status, const std::string& message);

}  // namespace ombrix
