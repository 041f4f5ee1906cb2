/*
 * Checks the text form of floats and JSON values, and the two ways of sorting object keys before
 * encoding.
 */
#include <gtest/gtest.h>

#include "base/go_value.h"
#include "base/sorted_json.h"

namespace ombrix {
namespace {

TEST(GoFloat, ShortestWithGosExponentRule) {
  struct {
    double v;
    // The cases sit on both sides of each switch to exponent form: 999999 stays plain but 1e6 does
    // not, and 0.0001 stays plain but 0.00001 does not.
    const char* want;
  } cases[] = {
      {0, "0"},          {2, "2"},           {-1, "-1"},          {0.25, "0.25"},     {59.94, "59.94"},
      {100000, "100000"}, {123456, "123456"}, {999999, "999999"},  {1e6, "1e+06"},     {1.5e6, "1.5e+06"},
      {1234567, "1.234567e+06"}, {1e21, "1e+21"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.25e-7, "1.25e-07"},
      {0.1 + 0.2, "0.30000000000000004"}, {-0.5, "-0.5"}, {1e100, "1e+100"}, {12.5, "12.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(goFloat(c.v), c.want) << c.want;
}

TEST(GoValue, MapsInKeyOrderNestedTheSameWay) {
  auto v = json::parse(R"({"z":1,"a":{"y":[1,"two",null,false],"b":{}},"m":"bare text","n":[]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(goValue(*v), "map[a:map[b:map[] y:[1 two <nil> false]] m:bare text n:[] z:1]");
  EXPECT_EQ(goValue(json::value(nullptr)), "<nil>");
  // An integer takes the float form too, so 3000000 reaches the exponent range.
  EXPECT_EQ(goValue(json::value(int64_t(3000000))), "3e+06");
}

TEST(SortedJSON, EveryDepthOrOnlyTheTop) {
  auto v = json::parse(R"({"b":{"d":1,"c":[{"y":1,"x":2}]},"a":true})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::encode(json::sortedKeys(*v)), R"({"a":true,"b":{"c":[{"x":2,"y":1}],"d":1}})");
  // Only the outer members move: d stays before c and y before x, as parsed.
  EXPECT_EQ(json::encode(json::sortedMembers(v->get_object())), R"({"a":true,"b":{"d":1,"c":[{"y":1,"x":2}]}})");
}

}  // namespace
}  // namespace ombrix
