#include <gtest/gtest.h>

#include "progress.h"

namespace ombrix::mac {
namespace {

using namespace std::chrono_literals;

TEST(MacProgress, Units) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},    {1048524, "1023.9 KiB"},   {1048575, "1.0 MiB"},  // never "1024.0 KiB"
      {1u << 30, "1.0 GiB"}, {(1ull << 40) * 3 / 2, "1.5 TiB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(formatBytes(n), want) << n;
  EXPECT_EQ(formatDuration(0s), "0:00");
  EXPECT_EQ(formatDuration(65s), "1:05");
  EXPECT_EQ(formatDuration(3723s), "1:02:03");
  EXPECT_EQ(formatDuration(-3s), "0:00");
}

TEST(MacProgress, Line) {
  EXPECT_EQ(progressLine(0, 1u << 30, std::nullopt), "0 B / 1.0 GiB  0%");
  // 512 MiB of 1 GiB at 100 MiB/s: 5.12 s left, shown rounded up.
  EXPECT_EQ(progressLine(512u << 20, 1u << 30, 100.0 * (1 << 20)), "512.0 MiB / 1.0 GiB  50%  100.0 MiB/s  0:06 left");
  EXPECT_EQ(progressLine(10, 10, 5.0), "10 B / 10 B  100%  5 B/s");
  EXPECT_EQ(progressLine(0, 0, std::nullopt), "0 B / 0 B  100%");
  EXPECT_EQ(progressLine(20, 10, std::nullopt), "20 B / 10 B  100%");  // a file that grew
}

TEST(MacProgress, TerminalRedrawsAtMostFiveTimesASecond) {
  const clockTime t0{};
  progressMeter m(1000, 0, t0, true);
  m.add(100);
  EXPECT_FALSE(m.tick(t0 + 100ms));
  auto first = m.tick(t0 + 200ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "\r100 B / 1000 B  10%  500 B/s  0:02 left");
  m.add(100);
  EXPECT_FALSE(m.tick(t0 + 399ms));
  auto second = m.tick(t0 + 400ms);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "\r200 B / 1000 B  20%  500 B/s  0:02 left");
  // A shorter line blanks what is left of the longer one.
  m.add(800);
  auto end = m.end(t0 + 1s);
  EXPECT_EQ(end, "\r1000 B / 1000 B  100%  1000 B/s        \n");
  EXPECT_EQ(end.size(), second->size() + 1);
}

TEST(MacProgress, PlainLinesAreRareAndEndWithNewline) {
  const clockTime t0{};
  progressMeter m(1u << 20, 0, t0, false);
  m.add(1024);
  EXPECT_FALSE(m.tick(t0 + 1s));
  EXPECT_FALSE(m.tick(t0 + 4900ms));
  auto line = m.tick(t0 + 5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->front(), '1');
  EXPECT_EQ(line->back(), '\n');
  EXPECT_EQ(line->find('\r'), std::string::npos);
  EXPECT_FALSE(m.tick(t0 + 9s));
}

TEST(MacProgress, ResumedBytesCountAsDoneButNotInTheRate) {
  const clockTime t0{};
  progressMeter m(1000, 600, t0, true);
  EXPECT_FALSE(m.rate(t0 + 1s));  // nothing moved yet
  m.add(100);
  ASSERT_TRUE(m.rate(t0 + 1s));
  EXPECT_DOUBLE_EQ(*m.rate(t0 + 1s), 100.0);
  EXPECT_EQ(m.done(), 700u);
  // The box sends the file anew: what was counted as there goes back.
  m.takeBack(600);
  EXPECT_EQ(m.done(), 100u);
  EXPECT_DOUBLE_EQ(*m.rate(t0 + 1s), 100.0);
  m.takeBack(1000);  // never below what moved
  EXPECT_EQ(m.done(), 100u);
}

TEST(MacProgress, RewindTakesBackWhatMovedOnly) {
  const clockTime t0{};
  progressMeter m(1000, 300, t0, true);
  m.add(200);
  m.rewind(150);  // a piece cut short: the box kept 50 of its 200
  EXPECT_EQ(m.done(), 350u);
  m.rewind(500);
  EXPECT_EQ(m.done(), 300u);  // what was there before stays
}

}  // namespace
}  // namespace ombrix::mac
