// The Box API endpoints of the streaming host, over the agent's parts they use.
#pragma once

#include <mutex>

#include "base/logger.h"
#include "host/host.h"
#include "http/handler.h"

namespace ombrix {

struct hostEndpointParts {
  Logger& log;
  hostState& state;
  std::timed_mutex& pairing;  // try-locked only
};

void handlePair(const hostEndpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleUnpair(const hostEndpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleUnpairAll(const hostEndpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleDebugHost(const hostEndpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleHostLog(const hostEndpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleHostVideoTest(const hostEndpointParts& p, http::ResponseWriter& w, http::Request& r);

}  // namespace ombrix
