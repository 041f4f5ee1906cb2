// The plain-text error reply the server's own pages use ("404 page not found").
#pragma once

#include <string>

#include "http/handler.h"

namespace ombrix::http {

// Replies with status and text plus a line feed, as text/plain, never sniffed.
void plainError(ResponseWriter& w, int status, const std::string& text);

}  // namespace ombrix::http
