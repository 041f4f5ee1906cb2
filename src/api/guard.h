// Only the cable's network reaches the Box API.
#pragma once

#include "http/handler.h"
#include "shared/config.h"

namespace ombrix {

// 403 for every caller whose address is not on the box link; cfg outlives the handler.
http::Handler onlyFromLink(const Config& cfg, http::Handler next);

}  // namespace ombrix
