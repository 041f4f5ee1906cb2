// The shapes of a request head that HTTP/1.1 (RFC 9112, RFC 9110) has a server refuse, with the
// replies Go's server gives them, since the Mac's app is written against Go's behaviour.
// Only src/http/*.cpp include this.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::http::detail {

// True when the first line of what arrived is complete; then lineOK says whether it has the shape
// method SP target SP HTTP-version (one space each, a token method, no controls in the target).
// Checked before the rest of the header arrives, so a line without a version is answered at once.
struct requestLineCheck {
  bool complete = false;
  bool ok = true;
  bool unsupportedVersion = false;  // well formed, but not HTTP/1.x: 505
};
requestLineCheck checkRequestLine(std::string_view received);

// A refusal: the status line text after "HTTP/1.1 " and the plain-text body.
struct refusal {
  std::string status, body;
};

// The head as parsed: the version (11 for HTTP/1.1) and the values of the fields named.
inline constexpr const char* kUnsupportedVersion = "505 HTTP Version Not Supported: unsupported protocol version";
std::optional<refusal> checkRequestHead(unsigned version, const std::vector<std::string>& hosts,
                                        const std::vector<std::string>& transferEncodings);

}  // namespace ombrix::http::detail
