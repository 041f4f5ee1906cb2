// The agent's version and the comparison of version texts.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ombrix {

inline constexpr std::string_view kAgentVersion = "0.10.3";

// The maximal runs of ASCII digits, each read as a decimal (a run too long counts as INT64_MAX).
std::vector<int64_t> versionParts(std::string_view v);
// True when a is newer than b, part by part, a missing part counting as 0.
bool newerVersion(std::string_view a, std::string_view b);

}  // namespace ombrix
