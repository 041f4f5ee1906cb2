#include <gtest/gtest.h>

#include "fakes.h"
#include "status/procfs.h"

namespace ombrix::status {
namespace {

TEST(ProcStat, CPULineAsSystemTimes) {
  auto t = parseProcStat(
      "cpu  4705 150 1120 16250 520 30 25 10 7 0\n"
      "cpu0 2000 75 560 8125 260 15 12 5 3 0\n"
      "intr 114930548 113199788 3 0 5 263 0 4 [...]\n");
  ASSERT_TRUE(t);
  // Nice time counts as user time: 4705 + 150 = 4855. Idle adds the I/O wait: 16250 + 520 = 16770.
  // The last two columns, guest time, are left out because Linux already includes them in user and
  // nice.
  EXPECT_EQ(t->user, 4705u + 150);
  EXPECT_EQ(t->idle, 16250u + 520);
  // Kernel time includes idle, as on Windows.
  EXPECT_EQ(t->kernel, 1120u + 16250 + 520 + 30 + 25 + 10);
}

TEST(ProcStat, OldKernelsAndBadInput) {
  // With only four columns the missing ones count as 0, so kernel is 30 + 40 = 70. A per-core line
  // alone, a non-numeric field or fewer than four columns is rejected.
  auto old = parseProcStat("cpu 10 20 30 40\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->user, 30u);
  EXPECT_EQ(old->idle, 40u);
  EXPECT_EQ(old->kernel, 70u);
  for (const char* bad : {"", "cpu0 1 2 3 4\n", "cpu 1 2 x 4\n", "cpu 1 2\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseProcStat(bad));
  }
}

TEST(ProcStat, LoadThroughTheSampler) {
  // Two readings of /proc/stat a moment apart: 200 ticks passed, 50 of them idle.
  testing::fakeStatusPlatform p;
  p.times = {parseProcStat("cpu 100 0 100 200 0 0 0 0 0 0\n"), parseProcStat("cpu 200 0 150 240 10 0 0 0 0 0\n")};
  auto src = newStatusSource(p.ops());
  src->sample();
  EXPECT_DOUBLE_EQ(src->sample().CPUPercent, 75);
}

TEST(Meminfo, TotalAndAvailable) {
  // The file's kB are units of 1024 bytes. Without MemAvailable the free memory is used instead;
  // without MemTotal there is no result.
  auto m = parseMeminfo(
      "MemTotal:       16318412 kB\n"
      "MemFree:          824012 kB\n"
      "MemAvailable:    9412316 kB\n"
      "Buffers:          412000 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->totalPhys, 16318412ull * 1024);
  EXPECT_EQ(m->availPhys, 9412316ull * 1024);

  auto noAvailable = parseMeminfo("MemTotal: 2048 kB\nMemFree: 1024 kB\n");
  ASSERT_TRUE(noAvailable);
  EXPECT_EQ(noAvailable->availPhys, 1024ull * 1024);

  EXPECT_FALSE(parseMeminfo("MemFree: 1024 kB\n"));
  EXPECT_FALSE(parseMeminfo(""));
}

TEST(CPUInfo, FirstModelName) {
  // The first model name wins, and its trailing spaces are kept here; cpuName trims them later. A
  // plain "model" line must not be taken for it.
  EXPECT_EQ(parseCPUModel("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                          "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz  \n"
                          "processor\t: 1\nmodel name\t: other\n"),
            "Intel(R) Xeon(R) CPU @ 2.20GHz  ");
  EXPECT_EQ(parseCPUModel("processor\t: 0\nmodel\t\t: 85\n"), "");
  EXPECT_EQ(parseCPUModel(""), "");
}

TEST(ThermalZone, MillidegreesToKelvin) {
  struct testCase {
    const char* text;
    std::optional<double> want;
  };
  // Thousandths of a degree are divided by 1000 and shifted by 273.15: 47000 gives 47 + 273.15 =
  // 320.15. Zero and negative readings still parse, because the plausible range is applied later,
  // by the status source.
  const testCase cases[] = {
      {"47000\n", 320.15}, {"27500", 300.65}, {"-5000\n", 268.15}, {"0\n", 273.15}, {"", std::nullopt}, {"hot\n", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto k = parseZoneKelvin(tc.text);
    ASSERT_EQ(k.has_value(), tc.want.has_value());
    if (tc.want) {
      EXPECT_NEAR(*k, *tc.want, 1e-9);
    }
  }
}

TEST(ThermalZone, SameRuleAsWindowsZones) {
  // 47 °C and a broken sensor at 127 °C, as the zones' temp files give them.
  testing::fakeStatusPlatform p;
  p.counters[std::string(kThermalCounterPath)] =
      std::vector<double>{*parseZoneKelvin("47000\n"), *parseZoneKelvin("127000\n")};
  auto s = newStatusSource(p.ops())->sample();
  ASSERT_TRUE(s.TemperatureC);
  EXPECT_NEAR(*s.TemperatureC, 47, 1e-9);
}

}  // namespace
}  // namespace ombrix::status
