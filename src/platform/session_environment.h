// The environment of a child started in the user's session: the user's own, plus the variables that
// name the display when the agent has them and the user's environment does not. A Windows box sets none
// of them; under Wine and on Linux they are how the child reaches the X server (and so the clipboard).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace ombrix::platform {

inline constexpr std::array<const char*, 3> kDisplayVariables = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"};

// entries are "NAME=value"; a value the agent lacks (empty) is not added. A new entry goes before the
// first entry whose name sorts after it, so a sorted block (as Windows keeps them) stays sorted.
std::vector<std::string> withDisplayVariables(std::vector<std::string> entries,
                                              const std::function<std::string(const char*)>& agentValue,
                                              bool namesIgnoreCase);

}  // namespace ombrix::platform
