#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace ombrix::platform {
namespace {

constexpr bool kWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

// A path from outside never leaves its folder through joinUnder, where the plain join would follow it.
TEST(JoinUnder, RefusesWhatLeavesTheFolder) {
  struct testCase {
    const char* rel;
    bool refused;
  };
  const testCase cases[] = {
      {"", true},
      {"..", true},
      {"../x", true},
      {"a/../../x", true},
      {"a/..", true},  // strict: any ".." element, even one that stays inside
      {"/etc/passwd", true},
      {"C:x", kWindows},         // a drive of its own on Windows, a plain name elsewhere
      {"C:\\x", kWindows},
      {"\\x", kWindows},
      {"a\\..\\..\\x", kWindows},  // backslashes separate on Windows only
      {"a", false},
      {"a/b c/d.txt", false},
      {"./a", false},
      {"...", false},
      {"a..b", false},
  };
  const std::string folder = kWindows ? "C:\\Users\\me\\Desktop" : "/home/me/Desktop";
  for (const auto& c : cases) {
    auto joined = joinUnder(folder, c.rel);
    if (c.refused) {
      ASSERT_FALSE(joined) << c.rel << " -> " << *joined;
      EXPECT_EQ(joined.error().text(), kLeavesFolder) << c.rel;
    } else {
      ASSERT_TRUE(joined) << c.rel << ": " << joined.error().text();
      EXPECT_EQ(*joined, joinPath(folder, c.rel)) << c.rel;
      EXPECT_TRUE(joined->starts_with(folder + (kWindows ? "\\" : "/"))) << c.rel << " -> " << *joined;
    }
  }
}

TEST(JoinPath, PlainJoinCleansAndFollows) {
  const std::string sep = kWindows ? "\\" : "/";
  EXPECT_EQ(joinPath("top", "a"), "top" + sep + "a");
  EXPECT_EQ(joinPath("top", "a/../b"), "top" + sep + "b");
  EXPECT_EQ(joinPath("top/in", "../out"), "top" + sep + "out");  // leaves "top/in": not for outside names
}

}  // namespace
}  // namespace ombrix::platform
