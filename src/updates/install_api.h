// The Box API endpoints that start an install and report how it goes.
#pragma once

#include <functional>

#include "base/json.h"
#include "base/logger.h"
#include "http/handler.h"
#include "updates/api.h"
#include "updates/install_task.h"
#include "updates/release.h"

namespace ombrix::updates {

// POST /v1/update and GET /v1/update/status over the updater of the parts.
void handleStartUpdate(const endpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleUpdateStatus(const endpointParts& p, http::ResponseWriter& w, http::Request& r);

// The same over an install's operations and the current status in its JSON form.
using statusReply = std::function<json::object()>;
void startUpdate(Logger& log, const installDeps& deps, const statusReply& current, http::ResponseWriter& w,
                 http::Request& r);
void reportUpdateStatus(const statusReply& current, http::ResponseWriter& w);

// An install's operations over the agent's updater, which lives as long as the process.
installDeps installDepsFor(updater& u);

}  // namespace ombrix::updates
