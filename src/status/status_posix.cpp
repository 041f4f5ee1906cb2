// Linux measurements. There is no performance-counter query here: one pseudo query whose only
// counter is the thermal zones, read at each collection; no GPU counter can be added.
#include <dirent.h>
#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "status/procfs.h"
#include "status/status.h"

namespace ombrix::status {
namespace {

constexpr queryHandle kQuery = 1;
constexpr counterHandle kThermalCounter = 1;
constexpr const char* kThermalDir = "/sys/class/thermal";

class posixStatusPlatform final : public statusPlatform {
 public:
  std::optional<systemTimes> getSystemTimes() override {
    auto text = platform::readFile("/proc/stat");
    if (!text) return std::nullopt;
    return parseProcStat(*text);
  }

  std::optional<memory> memoryStatus() override {
    auto text = platform::readFile("/proc/meminfo");
    if (!text) return std::nullopt;
    return parseMeminfo(*text);
  }

  std::optional<disk> diskSpace() override {
    struct statvfs st{};
    if (::statvfs("/", &st) != 0) return std::nullopt;
    return disk{static_cast<uint64_t>(st.f_bavail) * st.f_frsize, static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
  }

  uint64_t tickCount64() override {
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  }

  queryHandle openQuery() override { return kQuery; }

  counterHandle addCounter(queryHandle query, std::string_view path) override {
    if (query != kQuery || path != kThermalCounterPath) return 0;
    return kThermalCounter;
  }

  void collectQuery(queryHandle query) override {
    if (query != kQuery) return;
    zones_ = readZones();
  }

  std::optional<std::vector<double>> counterValues(counterHandle counter) override {
    if (counter != kThermalCounter) return std::nullopt;
    return zones_;
  }

  void closeQuery(queryHandle) override { zones_.reset(); }

  std::string processorNameString() override {
    auto text = platform::readFile("/proc/cpuinfo");
    if (!text) return "";
    return parseCPUModel(*text);
  }

  // No registry of display adapters.
  std::vector<std::string> displayAdapterDescriptions() override { return {}; }

 private:
  // Every zone in name order; a zone that cannot be read is left out, like an invalid counter instance.
  static std::optional<std::vector<double>> readZones() {
    DIR* dir = ::opendir(kThermalDir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      if (std::strncmp(e->d_name, "thermal_zone", 12) == 0) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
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

std::unique_ptr<statusPlatform> newStatusPlatform() { return std::make_unique<posixStatusPlatform>(); }

}  // namespace ombrix::status
