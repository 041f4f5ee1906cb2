#include <gtest/gtest.h>

#include "support/fake_clock.h"

#include <chrono>
#include <thread>

#include "base/json.h"
#include "base/strings.h"
#include "fakes.h"
#include "status/status.h"

namespace ombrix::status {

using testsupport::FakeClock;
namespace {

using testing::fakeStatusPlatform;
using times = statusPlatformOps::systemTimes;

boxStatus sampleOnce(fakeStatusPlatform& p) { return newStatusSource(p.ops())->sample(); }

TEST(StatusSource, CPULoadFromIdleAndTotalDeltas) {
  struct testCase {
    const char* name;
    std::vector<std::optional<times>> readings;
    std::vector<double> want;  // one per sample
  };
  const testCase cases[] = {
      {"first sample has nothing to compare with", {times{100, 300, 100}}, {0}},
      // total 400 -> 600, idle 100 -> 150: a quarter of the time idle.
      {"second sample is the load between them", {times{100, 300, 100}, times{150, 400, 200}}, {0, 75}},
      {"a total that did not advance reports 0", {times{100, 300, 100}, times{150, 400, 200}, times{150, 400, 200}}, {0, 75, 0}},
      {"fully busy", {times{100, 300, 100}, times{100, 500, 100}}, {0, 100}},
      {"idle that jumps ahead of total is clamped to 0", {times{100, 300, 100}, times{500, 350, 100}}, {0, 0}},
      // Unsigned differences: an idle time that went back wraps around, far beyond the total.
      {"an idle counter that went back is clamped to 0", {times{100, 300, 100}, times{50, 400, 100}}, {0, 0}},
      // A failed reading keeps the previous one as the base.
      {"a failed reading reports 0 and keeps the base",
       {times{100, 300, 100}, std::nullopt, times{150, 400, 200}}, {0, 0, 75}},
      {"no readings at all", {std::nullopt}, {0, 0}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakeStatusPlatform p;
    p.times.assign(tc.readings.begin(), tc.readings.end());
    auto src = newStatusSource(p.ops());
    for (size_t i = 0; i < tc.want.size(); ++i) EXPECT_DOUBLE_EQ(src->sample().CPUPercent, tc.want[i]) << "sample " << i;
  }
}

TEST(StatusSource, GPUSumsEnginesAndClamps) {
  struct testCase {
    const char* name;
    bool addable;
    std::optional<std::vector<double>> values;
    std::optional<double> want;
  };
  // The engines are summed first and the sum is then limited to 0 to 100: 60 + 70 = 130 becomes
  // 100. An empty list means the counter was read and nothing was busy, so it gives 0, while a
  // failed read gives no value at all.
  const testCase cases[] = {
      {"engines 60 and 70", true, std::vector<double>{60, 70}, 100},
      {"engines add up", true, std::vector<double>{12.5, 20, 0.25}, 32.75},
      {"no engine with valid data is a measured 0", true, std::vector<double>{}, 0},
      {"a negative sum is 0", true, std::vector<double>{-3}, 0},
      {"a failed read is not measured", true, std::nullopt, std::nullopt},
      {"a counter that could not be added is not measured", false, std::vector<double>{50}, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakeStatusPlatform p;
    // A counter that cannot be added is modelled by leaving its path out of the map, so the 50 in
    // that row never reaches the source.
    if (tc.addable) p.counters[std::string(kGPUCounterPath)] = tc.values;
    auto s = sampleOnce(p);
    // Presence is compared first, because reading an empty optional is undefined behaviour.
    ASSERT_EQ(s.GPUPercent.has_value(), tc.want.has_value());
    if (tc.want) {
      EXPECT_DOUBLE_EQ(*s.GPUPercent, *tc.want);
    }
  }
}

TEST(StatusSource, TemperatureIsTheHottestZoneBelow125) {
  struct testCase {
    const char* name;
    std::optional<std::vector<double>> kelvin;
    std::optional<double> want;
  };
  // A zone counts only if it lies strictly between 0 and 125 °C after subtracting 273.15: 398.15 K
  // is exactly 125 and 273.15 K exactly 0, and both are dropped. The filter must come before the
  // maximum; otherwise the 127 °C zone would win over the real 37 °C one.
  const testCase cases[] = {
      {"two zones", std::vector<double>{300.15, 320.15}, 47},
      {"a single zone at 127 C is a fault", std::vector<double>{400.15}, std::nullopt},
      {"a faulty zone beside a real one", std::vector<double>{400.15, 310.15}, 37},
      {"exactly 125 C is ignored", std::vector<double>{398.15}, std::nullopt},
      {"zones at 0 C or below report nothing", std::vector<double>{273.15, 250}, std::nullopt},
      {"no zones", std::vector<double>{}, std::nullopt},
      {"a failed read", std::nullopt, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakeStatusPlatform p;
    p.counters[std::string(kThermalCounterPath)] = tc.kelvin;
    auto s = sampleOnce(p);
    ASSERT_EQ(s.TemperatureC.has_value(), tc.want.has_value());
    if (tc.want) {
      // The subtraction is not exact in binary floating point, hence the tolerance.
      EXPECT_NEAR(*s.TemperatureC, *tc.want, 1e-9);
    }
  }
}

TEST(StatusSource, MemoryDiskAndUptime) {
  fakeStatusPlatform p;
  p.mem = statusPlatformOps::memory{16ull << 30, 5ull << 30};
  p.dsk = statusPlatformOps::disk{100ull << 30, 500ull << 30};
  p.tickMs = 3'723'999;
  auto s = sampleOnce(p);
  EXPECT_EQ(s.MemoryTotal, 16ull << 30);
  EXPECT_EQ(s.MemoryUsed, 11ull << 30);
  EXPECT_EQ(s.DiskFree, 100ull << 30);
  EXPECT_EQ(s.DiskTotal, 500ull << 30);
  EXPECT_EQ(s.UptimeSeconds, 3723u);

  fakeStatusPlatform none;
  auto z = sampleOnce(none);
  EXPECT_EQ(z.MemoryTotal, 0u);
  EXPECT_EQ(z.MemoryUsed, 0u);
  EXPECT_EQ(z.DiskTotal, 0u);
  EXPECT_EQ(z.UptimeSeconds, 0u);
}

TEST(StatusSource, WithoutAQueryTheRestIsStillMeasured) {
  fakeStatusPlatform p;
  p.queryOpens = false;
  p.counters[std::string(kGPUCounterPath)] = std::vector<double>{10};
  p.counters[std::string(kThermalCounterPath)] = std::vector<double>{320.15};
  p.times = {times{100, 300, 100}, times{150, 400, 200}};
  p.mem = statusPlatformOps::memory{8, 2};
  p.tickMs = 5000;
  auto src = newStatusSource(p.ops());
  EXPECT_EQ(src->query, nullptr);
  src->sample();
  auto s = src->sample();
  EXPECT_DOUBLE_EQ(s.CPUPercent, 75);
  EXPECT_EQ(s.MemoryUsed, 6u);
  EXPECT_EQ(s.UptimeSeconds, 5u);
  EXPECT_FALSE(s.GPUPercent);
  EXPECT_FALSE(s.TemperatureC);
  EXPECT_EQ(p.collects, 0);
}

TEST(StatusSource, PrimesTheQueryCollectsPerSampleAndClosesOnce) {
  fakeStatusPlatform p;
  p.counters[std::string(kGPUCounterPath)] = std::vector<double>{};
  auto src = newStatusSource(p.ops());
  EXPECT_EQ(p.collects, 1);
  src->sample();
  src->sample();
  EXPECT_EQ(p.collects, 3);
  src->close();
  src->close();
  EXPECT_EQ(p.closes, 1);
  // A closed source measures no counters.
  EXPECT_FALSE(src->sample().GPUPercent);
  src.reset();
  EXPECT_EQ(p.closes, 1);
}

TEST(StatusNames, GPUNameSkipsVirtualBasicAndIndirectAdapters) {
  struct testCase {
    const char* name;
    std::vector<std::string> adapters;
    std::string want;
  };
  const testCase cases[] = {
      {"basic, virtual, physical",
       {"Microsoft Basic Display Adapter", "Virtual Display Driver", "NVIDIA GeForce RTX 4070"},
       "NVIDIA GeForce RTX 4070"},
      {"indirect display drivers and any case",
       {"IddSampleDriver Device", "MICROSOFT BASIC RENDER", "VIRTUAL monitor", "AMD Radeon(TM) Graphics"},
       "AMD Radeon(TM) Graphics"},
      {"empty descriptions are skipped", {"", "Intel(R) UHD Graphics 770"}, "Intel(R) UHD Graphics 770"},
      {"the first that passes wins", {"Intel(R) Iris(R) Xe Graphics", "NVIDIA RTX A2000"}, "Intel(R) Iris(R) Xe Graphics"},
      {"kept as written, spaces and all", {" Radeon RX 7600  "}, " Radeon RX 7600  "},
      {"only virtual ones", {"Microsoft Basic Display Adapter", "Virtual Display Driver", "Parsec Virtual Display"}, ""},
      {"no adapters", {}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::fakeStatusPlatform p;
    p.adapters = tc.adapters;
    EXPECT_EQ(gpuName(p.ops()), tc.want);
  }
}

TEST(StatusNames, CPUNameIsTrimmed) {
  testing::fakeStatusPlatform p;
  p.processor = "  13th Gen Intel(R) Core(TM) i7-13700K     ";
  EXPECT_EQ(cpuName(p.ops()), "13th Gen Intel(R) Core(TM) i7-13700K");
  p.processor = "";
  EXPECT_EQ(cpuName(p.ops()), "");
}

TEST(StatusSource, NamesAreReadOnceAndCopiedIntoEverySample) {
  testing::fakeStatusPlatform p;
  p.processor = "AMD Ryzen 7 7700X 8-Core Processor  ";
  p.adapters = {"Microsoft Basic Display Adapter", "AMD Radeon RX 7900 XT"};
  auto src = newStatusSource(p.ops());
  p.processor = "changed";
  p.adapters = {"changed"};
  for (int i = 0; i < 2; ++i) {
    auto s = src->sample();
    EXPECT_EQ(s.CPUName, "AMD Ryzen 7 7700X 8-Core Processor");
    EXPECT_EQ(s.GPUName, "AMD Radeon RX 7900 XT");
  }
}

TEST(StatusJSON, BeforeTheFirstSample) {
  // get() may be called before run() has stored anything. The record then has zeros for the plain
  // numbers and a year 1 stamp, and it leaves out names, GPU load and temperature.
  statusSampler sampler;
  EXPECT_EQ(json::encode(toJSON(sampler.get())),
            R"({"cpu_percent":0,"memory_used":0,"memory_total":0,"disk_free":0,"disk_total":0,)"
            R"("uptime_seconds":0,"sampled_at":"0001-01-01T00:00:00Z"})");
}

// Equal to shape, where each '#' stands for any digit.
bool matchesShape(std::string_view s, std::string_view shape) {
  // Equal length is required first, so that the loop can index both strings with i.
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == '#' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  }
  return true;
}

TEST(StatusJSON, MembersInOrderAndNumbersUnrounded) {
  boxStatus s;
  s.CPUName = "Intel <Core> & co";
  s.GPUName = "NVIDIA GeForce RTX 4070";
  // Comes out as 33.333333333333336, with enough digits to read back as the same double.
  s.CPUPercent = 100.0 / 3;
  s.GPUPercent = 0;
  s.MemoryUsed = 12884901888;
  // The largest 64-bit value: a detour through double would round it and change the last digits.
  s.MemoryTotal = 18446744073709551615ull;
  s.DiskFree = 1;
  s.DiskTotal = 2;
  s.TemperatureC = 47.5;
  s.UptimeSeconds = 86401;
  s.SampledAt = TimePoint{} + std::chrono::seconds(1797775385) + std::chrono::nanoseconds(123456780);
  std::string text = json::encode(toJSON(s));
  std::string sampled = R"(,"sampled_at":")";
  // The text is split at the stamp because the stamp depends on the machine's time zone;
  // everything before it can be compared exactly.
  auto at = text.find(sampled);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, at + sampled.size()),
            R"({"cpu_name":"Intel \u003cCore\u003e \u0026 co","gpu_name":"NVIDIA GeForce RTX 4070",)"
            R"("cpu_percent":33.333333333333336,"gpu_percent":0,"memory_used":12884901888,)"
            R"("memory_total":18446744073709551615,"disk_free":1,"disk_total":2,"temperature_c":47.5,)"
            R"("uptime_seconds":86401,"sampled_at":")");
  // Local time with its offset; fractional digits without trailing zeros.
  std::string stamp = text.substr(at + sampled.size());
  ASSERT_TRUE(stamp.ends_with("\"}"));
  // Drops the closing quote and brace, which the assertion above has just found. The shapes leave
  // day, hour and minute open for the time zone, but fix the seconds, since offsets are whole
  // minutes. 123456780 ns loses its trailing zero.
  stamp.resize(stamp.size() - 2);
  EXPECT_TRUE(matchesShape(stamp, "2026-12-##T##:##:05.12345678Z") || matchesShape(stamp, "2026-12-##T##:##:05.12345678+##:##") ||
              matchesShape(stamp, "2026-12-##T##:##:05.12345678-##:##"))
      << stamp;
}

TEST(StatusJSON, AbsentIsNotZero) {
  boxStatus s;
  // A measured 0 must still be written. Only an optional without a value and an empty name are
  // left out.
  s.TemperatureC = 0.0;
  auto o = toJSON(s).as_object();
  EXPECT_TRUE(o.contains("temperature_c"));
  EXPECT_FALSE(o.contains("gpu_percent"));
  EXPECT_FALSE(o.contains("cpu_name"));
}

TEST(StatusSampler, FirstSampleAtOnceAndCancelEndsTheWait) {
  testing::fakeStatusPlatform p;
  p.mem = statusPlatformOps::memory{1000, 250};
  p.counters[std::string(kGPUCounterPath)] = std::vector<double>{};
  FakeClock clock;
  statusSampler sampler;
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([&, c = ctx] { sampler.run(c, p.ops(), clock); });
  // Waiting for its first beat, before any time has passed: the first sample is already stored.
  ASSERT_TRUE(clock.awaitSleepers(1));
  auto s = sampler.get();
  EXPECT_EQ(s.SampledAt, clock.wallNow());
  EXPECT_EQ(s.MemoryUsed, 750u);
  EXPECT_EQ(p.collects, 2);  // primed, then the first sample
  cancel();
  t.join();
  EXPECT_EQ(p.closes, 1);
  EXPECT_EQ(p.collects, 2);
  // The last sample stays readable after the task ended.
  EXPECT_EQ(sampler.get().MemoryUsed, 750u);
}

TEST(StatusSampler, SamplesEveryTwoSecondsAndEachReplacesTheWholeRecord) {
  testing::fakeStatusPlatform p;
  // Every reading a quarter idle since the one before.
  p.times = {times{100, 300, 100}};
  p.step = times{50, 100, 100};
  p.counters[std::string(kThermalCounterPath)] = std::vector<double>{320.15};
  FakeClock clock;
  auto start = clock.wallNow();
  statusSampler sampler;
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([&, c = ctx] { sampler.run(c, p.ops(), clock); });
  ASSERT_TRUE(clock.awaitSleepers(1));
  EXPECT_EQ(sampler.get().CPUPercent, 0);  // the first sample has no previous reading
  ASSERT_TRUE(sampler.get().TemperatureC);

  // Not yet two seconds: no new sample.
  clock.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(sampler.get().SampledAt, start);
  EXPECT_EQ(p.collects, 2);

  // A zone that stops reporting disappears from the next record instead of keeping its old value.
  p.setCounter(kThermalCounterPath, std::vector<double>{});
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(clock.awaitSleepers(1));
  auto s = sampler.get();
  EXPECT_EQ(s.SampledAt, start + std::chrono::seconds(2));
  EXPECT_EQ(s.CPUPercent, 75);  // the load between the two samples
  EXPECT_FALSE(s.TemperatureC);
  EXPECT_EQ(p.collects, 3);

  // A clock set back an hour moves the stamps, not the rhythm.
  clock.stepWall(-std::chrono::hours(1));
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(clock.awaitSleepers(1));
  EXPECT_EQ(sampler.get().SampledAt, start + std::chrono::seconds(4) - std::chrono::hours(1));
  EXPECT_EQ(p.collects, 4);
  cancel();
  t.join();
}

// The real measurements of this machine (Linux, or Windows under Wine).
TEST(StatusPlatform, RealSampleIsSane) {
  auto platform = systemStatusPlatformOps();
  auto src = newStatusSource(platform);
  src->sample();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto s = src->sample();
  EXPECT_GT(s.MemoryTotal, 0u);
  EXPECT_GT(s.MemoryUsed, 0u);
  EXPECT_LE(s.MemoryUsed, s.MemoryTotal);
  EXPECT_GT(s.DiskTotal, 0u);
  EXPECT_LE(s.DiskFree, s.DiskTotal);
  EXPECT_GT(s.UptimeSeconds, 0u);
  EXPECT_GE(s.CPUPercent, 0);
  EXPECT_LE(s.CPUPercent, 100);
  if (s.GPUPercent) {
    EXPECT_GE(*s.GPUPercent, 0);
    EXPECT_LE(*s.GPUPercent, 100);
  }
  if (s.TemperatureC) {
    EXPECT_GT(*s.TemperatureC, 0);
    EXPECT_LT(*s.TemperatureC, 125);
  }
  EXPECT_EQ(s.CPUName, trimSpace(s.CPUName));
  src->close();
}

}  // namespace
}  // namespace ombrix::status
