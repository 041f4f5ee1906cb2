// Only the Mac's app, on the cable's network, reaches the Box API.
#pragma once

#include <optional>
#include <string_view>

#include "http/handler.h"
#include "http/server.h"
#include "shared/config.h"

namespace ombrix::api {

// True when the caller's "ip:port" (or "[ip]:port") is an IPv4 address on the box link other than the
// box's own: a program on the box itself is not the Mac.
bool callerOnLink(const Config& cfg, std::string_view remoteAddr);

// True when a Host header names the box's address, with or without a port. Any other name is a page
// that a name server pointed at the box.
bool hostIsTheBox(const Config& cfg, std::string_view host);

// The server's answer to a caller off the box link (or the box itself), from its address alone,
// before any of its header is read: the same 403 as onlyFromLink's. None for the Mac.
std::optional<http::addressReply> answerOffLink(const Config& cfg, std::string_view remoteAddr);

// 403 for every caller whose address is not on the box link, for a Host that is not the box's
// address, and for a request that carries an Origin (a web page's); cfg outlives the handler.
http::Handler onlyFromLink(const Config& cfg, http::Handler next);

}  // namespace ombrix::api
