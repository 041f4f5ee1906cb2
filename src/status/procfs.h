// Reading the Linux stand-ins for the Windows measurements: /proc/stat, /proc/meminfo, /proc/cpuinfo
// and the thermal zones. Pure text handling, so it is tested everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "status/status.h"

namespace ombrix::status {

// The "cpu" line of /proc/stat as Windows' system times: idle is idle + iowait, kernel the system
// and interrupt time plus idle, user the user and nice time (guest time is already inside user).
std::optional<statusPlatformOps::systemTimes> parseProcStat(std::string_view text);
// MemTotal and MemAvailable (MemFree on kernels without it), in bytes.
std::optional<statusPlatformOps::memory> parseMeminfo(std::string_view text);
// The first "model name" of /proc/cpuinfo, as written; empty when there is none.
std::string parseCPUModel(std::string_view text);
// A thermal zone's "temp" file (millidegrees Celsius) in kelvin, the unit the sampler expects.
std::optional<double> parseZoneKelvin(std::string_view text);

}  // namespace ombrix::status
