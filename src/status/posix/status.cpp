// Linux measurements. There is no performance-counter query here: one stand-in query whose only
// counter is the thermal zones, read at each collection; no GPU counter can be added.
#include <dirent.h>
#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/posix/scoped_dir.h"
#include "status/procfs.h"
#include "status/status.h"

namespace ombrix::status {
namespace {

constexpr counterHandle kThermalCounter = 1;
constexpr const char* kThermalDir = "/sys/class/thermal";

// The thermal zones, read at each collection.
class thermalQuery final : public counterQuery {
 public:
  counterHandle addCounter(std::string_view path) override {
    if (path != kThermalCounterPath) return 0;
    return kThermalCounter;
  }
  void collect() override { zones_ = readZones(); }
  std::optional<std::vector<double>> counterValues(counterHandle counter) override {
    if (counter != kThermalCounter) return std::nullopt;
    return zones_;
  }

 private:
  // Every zone in name order; a zone that cannot be read is left out, like an invalid counter instance.
  static std::optional<std::vector<double>> readZones() {
    std::vector<std::string> names;
    {
      platform::scopedDir dir(::opendir(kThermalDir));
      if (!dir) return std::nullopt;
      while (dirent* e = ::readdir(dir.get())) {
        if (std::strncmp(e->d_name, "thermal_zone", 12) == 0) names.emplace_back(e->d_name);
      }
    }
    std::sort(names.begin(), names.end());
    std::vector<double> out;
    for (const auto& n : names) {
      auto text = platform::readFile(std::string(kThermalDir) + "/" + n + "/temp");
      if (!text) continue;
      if (auto k = parseZoneKelvin(*text)) out.push_back(*k);
    }
    return out;
  }

  std::optional<std::vector<double>> zones_;
};

}  // namespace

statusPlatformOps systemStatusPlatformOps() {
  statusPlatformOps ops;
  ops.getSystemTimes = []() -> std::optional<statusPlatformOps::systemTimes> {
    auto text = platform::readFile("/proc/stat");
    if (!text) return std::nullopt;
    return parseProcStat(*text);
  };
  ops.memoryStatus = []() -> std::optional<statusPlatformOps::memory> {
    auto text = platform::readFile("/proc/meminfo");
    if (!text) return std::nullopt;
    return parseMeminfo(*text);
  };
  ops.diskSpace = []() -> std::optional<statusPlatformOps::disk> {
    struct statvfs st{};
    if (::statvfs("/", &st) != 0) return std::nullopt;
    return statusPlatformOps::disk{static_cast<uint64_t>(st.f_bavail) * st.f_frsize,
                                   static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
  };
  ops.tickCount64 = []() -> uint64_t {
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  };
  ops.openQuery = []() -> std::unique_ptr<counterQuery> { return std::make_unique<thermalQuery>(); };
  ops.processorNameString = []() -> std::string {
    auto text = platform::readFile("/proc/cpuinfo");
    if (!text) return "";
    return parseCPUModel(*text);
  };
  // No registry of display adapters.
  ops.displayAdapterDescriptions = [] { return std::vector<std::string>(); };
  return ops;
}

}  // namespace ombrix::status
