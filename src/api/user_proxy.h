// The "/v1/user/" subtree goes to the helper in the signed-in user's session.
#pragma once

#include <string_view>

#include "base/json.h"
#include "http/handler.h"
#include "shared/helper_slot.h"

namespace ombrix::api {

// True for the helper routes the Mac calls ("GET", "/clipboard"); a GET route also answers HEAD.
bool macMayCall(std::string_view method, std::string_view helperPath);

// Forwards the Mac's helper routes; any other path under "/v1/user/" is the router's 404. helper
// outlives the handler.
http::Handler userProxy(const helperSlot& helper);
// {"available": bool} and, when not available, "reason".
json::object sharingStatus(const helperSlot& helper);

}  // namespace ombrix::api
