// The agent's version and the comparison of version texts.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ombrix {

// The agent's version ("0.10.3") and its User-Agent ("Ombrix-Agent/0.10.3"). Both are defined in a
// library of their own (version/agent_version.cpp), so that a stand-in newer agent can be linked
// from the same code with only these two texts different.
extern const std::string_view kAgentVersion;
extern const std::string_view kAgentUserAgent;

// The maximal runs of ASCII digits, each read as a decimal (a run too long counts as INT64_MAX).
std::vector<int64_t> versionParts(std::string_view v);
// True when a is newer than b, part by part, a missing part counting as 0.
bool newerVersion(std::string_view a, std::string_view b);

}  // namespace ombrix
