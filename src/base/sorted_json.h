// JSON maps as the system writes them: members in ascending key order.
#pragma once

#include "base/json.h"

namespace ombrix::json {

// The value with the members of every object, at every depth, in ascending key order (bytewise).
value sortedKeys(const value& v);
// Only this object's own members in ascending key order; nested values stay as they are.
object sortedMembers(const object& o);

}  // namespace ombrix::json
