#include "status/status.h"

#include <utility>

#include "base/strings.h"
#include "base/ticker.h"
#include "base/timefmt.h"
#include "http/write_json.h"
#include "status/api.h"

namespace ombrix::status {

// Optional readings without a value are left out of the object, while memory, disk and uptime are
// written even when they are zero. Without a sample time, sampled_at carries the zero time's text.
json::value toJSON(const boxStatus& s) {
  json::object o;
  if (!s.CPUName.empty()) o.emplace("cpu_name", s.CPUName);
  if (!s.GPUName.empty()) o.emplace("gpu_name", s.GPUName);
  o.emplace("cpu_percent", s.CPUPercent);
  if (s.GPUPercent) o.emplace("gpu_percent", *s.GPUPercent);
  o.emplace("memory_used", s.MemoryUsed);
  o.emplace("memory_total", s.MemoryTotal);
  o.emplace("disk_free", s.DiskFree);
  o.emplace("disk_total", s.DiskTotal);
  if (s.TemperatureC) o.emplace("temperature_c", *s.TemperatureC);
  o.emplace("uptime_seconds", s.UptimeSeconds);
  o.emplace("sampled_at", s.SampledAt ? formatRFC3339Nano(*s.SampledAt) : std::string(kZeroTimeRFC3339));
  return o;
}

std::string cpuName(const statusPlatformOps& p) { return std::string(trimSpace(p.processorNameString())); }

std::string gpuName(const statusPlatformOps& p) {
  for (const auto& desc : p.displayAdapterDescriptions()) {
    if (desc.empty()) continue;
    std::string lower = toLower(desc);
    // Virtual displays (the one the host streams from), the basic adapter and indirect display drivers.
    if (lower.find("virtual") != std::string::npos || lower.find("basic") != std::string::npos ||
        lower.find("idd") != std::string::npos)
      continue;
    return desc;
  }
  return "";
}

// Handle 0 stands for no counter: a missing query gives it, and counterValues answers it with no
// values.
counterHandle addCounter(counterQuery* query, std::string_view path) {
  if (!query) return 0;
  return query->addCounter(path);
}

std::optional<std::vector<double>> counterValues(counterQuery* query, counterHandle counter) {
  if (!query || counter == 0) return std::nullopt;
  return query->counterValues(counter);
}

namespace {

double clampPercent(double v) {
  if (v < 0) return 0;
  if (v > 100) return 100;
  return v;
}

}  // namespace

boxStatus statusSource::sample() {
  boxStatus s;
  s.CPUName = cpuName;
  s.GPUName = gpuName;

  if (auto t = p_.getSystemTimes()) {
    uint64_t idle = t->idle;
    uint64_t total = t->kernel + t->user;
    // The first reading has nothing to compare with, and an unchanged total would divide by zero;
    // both leave CPUPercent alone. If total grows by 100 and idle by 80, busy is 1 - 80/100, or 20
    // percent.
    if (lastAll != 0 && lastAll < total) {
      double busy = 1 - static_cast<double>(idle - lastIdle) / static_cast<double>(total - lastAll);
      s.CPUPercent = clampPercent(busy * 100);
    }
    lastIdle = idle;
    lastAll = total;
  }

  if (auto m = p_.memoryStatus()) {
    s.MemoryTotal = m->totalPhys;
    s.MemoryUsed = m->totalPhys - m->availPhys;
  }

  if (auto d = p_.diskSpace()) {
    s.DiskFree = d->freeToCaller;
    s.DiskTotal = d->total;
  }

  if (uint64_t ms = p_.tickCount64(); ms != 0) s.UptimeSeconds = ms / 1000;

  // Without a query, GPU load and temperature stay unset, but the readings above are still
  // returned.
  if (!query) return s;
  query->collect();

  if (auto engines = counterValues(query.get(), gpu)) {
    // The engines' loads are added up, so 70 and 45 make 115, which is capped at 100.
    double sum = 0;
    for (double v : *engines) sum += v;
    s.GPUPercent = clampPercent(sum);
  }

  if (auto zones = counterValues(query.get(), thermal)) {
    // Zones report kelvin; readings of 125 °C and more are sensor faults, not heat.
    double hottest = 0;
    // A zone at 318.15 K counts as 45 °C. Because hottest starts at 0, zones at or below freezing
    // leave the temperature unset.
    for (double kelvin : *zones) {
      double c = kelvin - 273.15;
      if (c > hottest && c < 125) hottest = c;
    }
    if (hottest > 0) s.TemperatureC = hottest;
  }
  return s;
}

void statusSource::close() {
  // The handles go back to 0 together with the query they belong to, so a later sample skips the
  // counters.
  query.reset();
  gpu = 0;
  thermal = 0;
}

std::unique_ptr<statusSource> newStatusSource(const statusPlatformOps& p) {
  auto src = std::make_unique<statusSource>(p);
  src->cpuName = status::cpuName(p);
  src->gpuName = status::gpuName(p);
  src->query = p.openQuery();
  if (!src->query) return src;
  src->gpu = addCounter(src->query.get(), kGPUCounterPath);
  src->thermal = addCounter(src->query.get(), kThermalCounterPath);
  // Rates need a previous collection; the first sample has one this way.
  src->query->collect();
  return src;
}

void statusSampler::run(const Context& ctx, const statusPlatformOps& p, const Clock& clock,
                        SteadyClock::duration interval) {
  auto src = newStatusSource(p);
  // A slow sample does not shift the rhythm, and missed beats are not made up.
  passEveryBeat(clock, interval, ctx, [&] {
    boxStatus s = src->sample();
    s.SampledAt = clock.wallNow();
    std::lock_guard lock(mu_);
    latest_ = std::move(s);
  });
  src->close();
}

boxStatus statusSampler::get() const {
  std::lock_guard lock(mu_);
  return latest_;
}

void handleStatus(const endpointParts& p, http::ResponseWriter& w, http::Request&) {
  writeJSON(w, 200, toJSON(p.sampler.get()));
}

}  // namespace ombrix::status
