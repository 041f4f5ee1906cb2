// Only the cable's network reaches the Box API.
#pragma once

#include <string_view>

#include "http/handler.h"
#include "shared/config.h"

namespace ombrix::api {

// True when the caller's "ip:port" (or "[ip]:port") is an IPv4 address on the box link.
bool callerOnLink(const Config& cfg, std::string_view remoteAddr);

// 403 for every caller whose address is not on the box link; cfg outlives the handler.
http::Handler onlyFromLink(const Config& cfg, http::Handler next);

}  // namespace ombrix::api
