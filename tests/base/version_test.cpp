/*
 * Checks by table how a version string breaks into its runs of digits and how two strings compare
 * by those runs. Other text only separates runs, so the 4 in 1.2.3-beta4 counts as a fourth part.
 */
#include "base/version.h"

#include <gtest/gtest.h>

#include <limits>

namespace ombrix {
namespace {

TEST(Version, Parts) {
  // A run too large for int64_t saturates: 9223372036854775808 is one above this and still gives
  // kMax.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string_view v;
    std::vector<int64_t> parts;
  };
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"v1.10", {1, 10}},
      {"1.2.3-beta4", {1, 2, 3, 4}},
      {"", {}},
      {"beta", {}},
      {"007..8", {7, 8}},
      {"9223372036854775807", {kMax}},
      {"9223372036854775808.1", {kMax, 1}},
      {"1.99999999999999999999999", {1, kMax}},
      {"1\xd9\xa3" "2", {1, 2}},  // only ASCII digits count
  };
  for (const auto& c : cases) EXPECT_EQ(versionParts(c.v), c.parts) << c.v;
}

TEST(Version, Newer) {
  struct Case {
    std::string_view a, b;
    bool newer;
  };
  // A missing part counts as zero, so 1.2 and 1.2.0 are equal and neither is newer. Saturation
  // makes 99999999999999999999 equal to 9223372036854775807.
  const Case cases[] = {
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"v1.10", "1.9", true},
      {"1.9", "v1.10", false},
      {"1.2.1", "1.2", true},
      {"1.2", "1.2.1", false},
      {"1.2.3-beta4", "1.2.3", true},
      {"1.2.3", "1.2.3-beta4", false},
      {"0.10.3", "0.10.3", false},
      {"0.10.3", "0.9.12", true},
      {"0.10", "0.10.0", false},
      {"0.10.0", "0.10", false},
      {"0.10.3.1", "0.10.3", true},
      {"2", "1.99.99", true},
      {"", "0.0", false},
      {"0.0.1", "", true},
      {"99999999999999999999", "9223372036854775806", true},
      {"99999999999999999999", "9223372036854775807", false},
  };
  for (const auto& c : cases) EXPECT_EQ(newerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace ombrix
