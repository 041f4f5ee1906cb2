// The agent's client of the host's control API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "host/host.h"

namespace ombrix::host {

inline constexpr std::string_view kHostNotAnswering = "Ombrix Host is not answering";

// GET "/health" within 2 s.
Result<json::object> hostHealth(const Context& ctx, std::string_view address = kHostControlAddress);
// POST "/pin" under the caller's context: whether the host now counts the client as paired.
Result<bool> hostSubmitPIN(const Context& ctx, const std::string& pin, const std::string& ip,
                           std::string_view address = kHostControlAddress);
// POST "/unpair" within 10 s; the empty name removes every client. Returns the number removed.
Result<int64_t> hostUnpair(const Context& ctx, const std::string& name,
                           std::string_view address = kHostControlAddress);

}  // namespace ombrix::host
