// The agent's version texts. The build compiles this file once for the agent (its own version) and
// once more for the stand-in newer agent that the update tests install; nothing else may live here,
// so that the stand-in's copy takes the place of this one at link time.
#include "base/version.h"

#ifndef OMBRIX_AGENT_VERSION
#error "OMBRIX_AGENT_VERSION must be defined by the build"
#endif

namespace ombrix {

constinit const std::string_view kAgentVersion = OMBRIX_AGENT_VERSION;
constinit const std::string_view kAgentUserAgent = "Ombrix-Agent/" OMBRIX_AGENT_VERSION;

}  // namespace ombrix
