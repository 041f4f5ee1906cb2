// The Box API endpoints of the streaming host, over the agent's parts they use.
#pragma once

#include <mutex>

#include "base/logger.h"
#include "host/host.h"
#include "http/handler.h"

namespace ombrix::host {

struct endpointParts {
  Logger& log;
  hostState& state;
  std::timed_mutex& pairing;  // try-locked only
};

void handlePair(const endpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleUnpair(const endpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleUnpairAll(const endpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleDebugHost(const endpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleHostLog(const endpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleHostVideoTest(const endpointParts& p, http::ResponseWriter& w, http::Request& r);

}  // namespace ombrix::host
