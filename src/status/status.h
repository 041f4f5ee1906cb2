// The status sampler: one measurement of the box every two seconds, kept for "GET /v1/status".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"

namespace ombrix::status {

// One measurement.
struct boxStatus {
  std::string CPUName;                  // left out when empty
  std::string GPUName;                  // left out when empty
  double CPUPercent = 0;
  std::optional<double> GPUPercent;     // absent: not measured (not the same as 0)
  uint64_t MemoryUsed = 0;
  uint64_t MemoryTotal = 0;
  uint64_t DiskFree = 0;
  uint64_t DiskTotal = 0;
  std::optional<double> TemperatureC;
  uint64_t UptimeSeconds = 0;
  std::optional<TimePoint> SampledAt;   // none: the zero time, before the first sample
};

json::value toJSON(const boxStatus& s);

// A counter of a performance-counter query; 0 means none.
using counterHandle = uintptr_t;

// An open performance-counter query (pdh on Windows), closed when destroyed.
class counterQuery {
 public:
  virtual ~counterQuery() = default;
  // Adds one counter by its English path; 0 when it cannot be added.
  virtual counterHandle addCounter(std::string_view path) = 0;
  virtual void collect() = 0;
  // The valid values of a multi-instance counter, or none when the read fails.
  virtual std::optional<std::vector<double>> counterValues(counterHandle counter) = 0;
};

// What the operating system tells the sampler, as plain values. Windows: pdh, kernel32, registry;
// Linux: /proc, statvfs, /sys/class/thermal. Every reading may fail on its own.
struct statusPlatformOps {
  struct systemTimes {
    uint64_t idle = 0;
    uint64_t kernel = 0;  // includes the idle time
    uint64_t user = 0;
  };
  struct memory {
    uint64_t totalPhys = 0;
    uint64_t availPhys = 0;
  };
  struct disk {
    uint64_t freeToCaller = 0;
    uint64_t total = 0;
  };

  std::function<std::optional<systemTimes>()> getSystemTimes;
  std::function<std::optional<memory>()> memoryStatus;
  // The system drive: C:\ on Windows, / on Linux.
  std::function<std::optional<disk>()> diskSpace;
  // Milliseconds since the system started; 0 when unknown.
  std::function<uint64_t()> tickCount64;

  // None when the system has no counter query to give.
  std::function<std::unique_ptr<counterQuery>()> openQuery;

  // The processor name as stored, untrimmed; empty when unknown.
  std::function<std::string()> processorNameString;
  // "DriverDesc" of each display adapter, in the order the system enumerates them.
  std::function<std::vector<std::string>()> displayAdapterDescriptions;
};

// This machine's measurements.
statusPlatformOps systemStatusPlatformOps();

inline constexpr std::string_view kGPUCounterPath = "\\GPU Engine(*engtype_3D)\\Utilization Percentage";
inline constexpr std::string_view kThermalCounterPath = "\\Thermal Zone Information(*)\\Temperature";

std::string cpuName(const statusPlatformOps& p);
// The first display adapter that is not virtual, basic or an indirect display driver.
std::string gpuName(const statusPlatformOps& p);
counterHandle addCounter(counterQuery* query, std::string_view path);
std::optional<std::vector<double>> counterValues(counterQuery* query, counterHandle counter);

// The measuring state, owned by the sampler task alone.
class statusSource {
 public:
  explicit statusSource(statusPlatformOps p) : p_(std::move(p)) {}
  ~statusSource() { close(); }
  statusSource(const statusSource&) = delete;
  statusSource& operator=(const statusSource&) = delete;

  // Everything but "sampled_at".
  boxStatus sample();
  void close();

  std::unique_ptr<counterQuery> query;
  counterHandle gpu = 0;
  counterHandle thermal = 0;
  uint64_t lastIdle = 0;
  uint64_t lastAll = 0;
  std::string cpuName;
  std::string gpuName;

 private:
  statusPlatformOps p_;
};

// Reads both names, opens the query, adds both counters and primes the query.
std::unique_ptr<statusSource> newStatusSource(const statusPlatformOps& p);

class statusSampler {
 public:
  statusSampler() = default;

  // The sampler task: a sample at once, then every interval, until ctx is cancelled.
  void run(const Context& ctx, const statusPlatformOps& p, const Clock& clock,
           SteadyClock::duration interval = std::chrono::seconds(2));
  boxStatus get() const;

 private:
  mutable std::mutex mu_;
  boxStatus latest_;
};

}  // namespace ombrix::status
