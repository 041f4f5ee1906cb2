// What the agent relies on of the ViGEmBus controller driver: its release source, its installer's
// arguments and exit codes, and whether it is installed.
#pragma once

#include <array>
#include <string_view>

namespace ombrix::updates {

inline constexpr std::string_view kGamepadRepository = "nefarius/ViGEmBus";
inline constexpr std::string_view kGamepadAssetPattern = R"((?i)^ViGEmBus_.*x64.*\.exe$)";
inline constexpr std::string_view kGamepadFallbackVersion = "1.22.0";
inline constexpr std::string_view kGamepadFallbackPath =
    "/nefarius/ViGEmBus/releases/download/v1.22.0/ViGEmBus_1.22.0_x64_x86_arm64.exe";
inline constexpr std::array<std::string_view, 3> kGamepadInstallerArgs = {"/exenoui", "/qn", "/norestart"};
inline constexpr std::array<int, 3> kGamepadInstallerSuccessCodes = {0, 3010, 1641};

// Windows: the service key SYSTEM\CurrentControlSet\Services\ViGEmBus opens for reading values.
// Linux has no registry: a marker file that the stand-in installer creates takes its place.
bool gamepadDriverInstalled();

}  // namespace ombrix::updates
