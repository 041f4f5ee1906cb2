// Only the cable's network reaches the Box API.
#pragma once

#include <optional>
#include <string_view>

#include "http/handler.h"
#include "http/server.h"
#include "shared/config.h"

namespace ombrix::api {

// True when the caller's "ip:port" (or "[ip]:port") is an IPv4 address on the box link.
bool callerOnLink(const Config& cfg, std::string_view remoteAddr);

// The server's answer to a caller off the box link, from its address alone, before any of its header
// is read: the same 403 as onlyFromLink's. None for a caller on the link.
std::optional<http::addressReply> answerOffLink(const Config& cfg, std::string_view remoteAddr);

// 403 for every caller whose address is not on the box link; cfg outlives the handler.
http::Handler onlyFromLink(const Config& cfg, http::Handler next);

}  // namespace ombrix::api
