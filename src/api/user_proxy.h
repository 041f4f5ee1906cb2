// The "/v1/user/" subtree goes to the helper in the signed-in user's session.
#pragma once

#include "base/json.h"
#include "http/handler.h"
#include "shared/helper_slot.h"

namespace ombrix::api {

// helper outlives the handler.
http::Handler userProxy(const helperSlot& helper);
// {"available": bool} and, when not available, "reason".
json::object sharingStatus(const helperSlot& helper);

}  // namespace ombrix::api
