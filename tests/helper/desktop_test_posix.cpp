// The Linux opener: xdg-open started directly, the link as its one argument, never through a shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "helper/desktop/desktop_platform.h"
#include "support/tempdir.h"

namespace ombrix::helper {
namespace {

// Puts a directory ahead of the existing search path for one scope. The old value is copied, since
// setenv may invalidate the pointer getenv returned.
class searchPathFirst {
 public:
  explicit searchPathFirst(const std::string& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~searchPathFirst() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// The started program writes in its own time, so this polls for up to 500 × 10 ms = 5 s. END is
// printed last, which rules out a half-written record.
std::string readWhenThere(const std::string& path) {
  for (int i = 0; i < 500; i++) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find("END") != std::string::npos) return s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST(OpenLinkPosix, TheLinkReachesXdgOpenByteForByte) {
  testing::tempDir dir;
  const std::string record = dir.file("args");
  const std::string canary = dir.file("canary");
  {
    // The block closes the script before it is started; Linux refuses to execute a file still open
    // for writing.
    std::ofstream script(dir.file("xdg-open"));
    script << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; echo END; } > '"
           << record << "'\n";
  }
  chmod(dir.file("xdg-open").c_str(), 0755);
  searchPathFirst path(dir.str());
  // A shell would split this link or create the canary through either touch command.
  const std::string link = "https://example.com/a;b $(touch " + canary + ") `touch " + canary + "` 'q' \"d\" & | > x";
  ASSERT_TRUE(systemDesktop().openLink(link));
  EXPECT_EQ(readWhenThere(record), "1\n[" + link + "]\nEND\n");
  struct stat st;
  EXPECT_NE(stat(canary.c_str(), &st), 0) << "a shell ran the link";
}

TEST(OpenLinkPosix, MissingOpenerIsAnError) {
  testing::tempDir dir;
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", dir.str().c_str(), 1);
  Status st = systemDesktop().openLink("https://example.com");
  // Restored before the assertions, because a failing ASSERT leaves the test at once.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("start xdg-open: ", 0), 0u) << st.error().text();
}

TEST(DesktopPosix, ABoxWithoutTheFacilities) {
  desktopPlatform p = systemDesktop();
  // A Result is false when it holds an error, so this expects a failure and not a hidden pointer.
  EXPECT_FALSE(p.cursorVisible());
  EXPECT_FALSE(p.xinputStates());
  EXPECT_EQ(p.screenSignature(), "");
  wallpaperOutcome w = p.refreshWallpaper();
  EXPECT_TRUE(w.status);
  EXPECT_EQ(w.path, "");
}

}  // namespace
}  // namespace ombrix::helper
