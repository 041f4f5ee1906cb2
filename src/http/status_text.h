// The reason phrases of HTTP status codes.
#pragma once

#include <string>

namespace ombrix::http {

// "Not Found" for 404; empty for a code without a phrase.
std::string statusText(int code);

}  // namespace ombrix::http
