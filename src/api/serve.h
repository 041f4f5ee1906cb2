// The Box API listener: bound to the box address only, stopped with its context.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "http/handler.h"
#include "shared/config.h"

namespace ombrix::api {

Status serveAPI(const Context& ctx, const Config& cfg, Logger& log, http::Handler routes);

}  // namespace ombrix::api
