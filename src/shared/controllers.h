// The controller readout's reply, the same for the agent's and the helper's endpoint.
#pragma once

#include <array>

#include "base/json.h"
#include "platform/xinput.h"

namespace ombrix {

// {"controllers": [the four slots]}, each slot's members in their documented order.
json::object controllersReply(const std::array<platform::xinputState, 4>& slots);

}  // namespace ombrix
