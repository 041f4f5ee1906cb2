// Reading a JSON request body as a stream decoder reads one value.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "base/json.h"
#include "http/handler.h"

namespace ombrix::status {

// The first JSON value of the body's first limit bytes: reading stops once the value is complete,
// and what follows it is left for the server to drain.
Result<json::value> decodeOneValue(http::Request& r, size_t limit);

}  // namespace ombrix::status
