// The Linux adapter list through rtnetlink, on the loopback interface every namespace has.
#include <gtest/gtest.h>

#include "platform/adapters.h"

namespace ombrix::link {
namespace {

TEST(AdaptersLinux, LoopbackAsTheSystemReportsIt) {
  auto list = platform::listAdapters();
  ASSERT_TRUE(list.has_value()) << list.error().text();
  auto lo = std::find_if(list->begin(), list->end(), [](const auto& a) { return a.name == "lo"; });
  ASSERT_NE(lo, list->end());
  EXPECT_GT(lo->index, 0u);
  EXPECT_EQ(lo->ifType, platform::kIfTypeLoopback);
  EXPECT_FALSE(lo->description.empty());
  bool found = false;
  for (const auto& addr : lo->ipv4)
    if (addr.ip == IPv4{127, 0, 0, 1}) found = addr.preferred;
  EXPECT_TRUE(found) << "127.0.0.1, not tentative";
  // An adapter without IPv4 passes with an empty list; an all-zero entry must not stand in for a
  // missing address.
  for (const auto& a : *list)
    for (const auto& addr : a.ipv4) EXPECT_NE(addr.ip, IPv4{}) << a.name;
}

}  // namespace
}  // namespace ombrix::link
