// The Content-Type of a reply whose handler named none, guessed from its first bytes.
#pragma once

#include <string>
#include <string_view>

namespace ombrix::http {

// Known signatures (PDF, PNG, GIF, JPEG, zip, gzip, HTML, XML, byte-order marks), else
// "text/plain; charset=utf-8" for text and "application/octet-stream" for binary data.
std::string detectContentType(std::string_view data);

}  // namespace ombrix::http
