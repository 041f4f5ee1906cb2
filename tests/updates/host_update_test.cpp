#include "updates/host_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/host_version.h"
#include "support/tempdir.h"
#include "platform/files.h"
#include "support/log.h"

namespace ombrix::updates {
namespace {

namespace fs = std::filesystem;
using testing::tempDir;
using testsupport::memoryLog;

void putFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so sorting is what allows comparing with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InstallHostUpdate, LeavesExactlyOneHostExecutableNamedByVersion) {
  tempDir dir;
  memoryLog log;
  std::string updates = dir.file("data/host");
  fs::create_directories(updates);
  putFile(platform::joinPath(updates, "ombrix-host-0.10.4.exe"), "older");
  putFile(platform::joinPath(updates, "ombrix-host-0.11.0.exe"), "same version, earlier download");
  putFile(platform::joinPath(updates, "ombrix-host-0.10.5.exe.bad"), "an update set aside as broken");
  putFile(platform::joinPath(updates, "VERSION"), "0.10.4");
  putFile(platform::joinPath(updates, "host.log"), "the host's own data");
  putFile(dir.file("ombrix-host.exe"), "new host");

  auto st = installHostUpdate(dir.file("ombrix-host.exe"), "0.11.0", log, updates);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(namesIn(updates), (std::vector<std::string>{"VERSION", "host.log", "ombrix-host-0.11.0.exe"}));
  EXPECT_EQ(platform::readFile(platform::joinPath(updates, "VERSION")).value_or(""), "0.11.0");
  EXPECT_EQ(platform::readFile(platform::joinPath(updates, "ombrix-host-0.11.0.exe")).value_or(""), "new host");
  EXPECT_FALSE(fs::exists(dir.file("ombrix-host.exe")));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"host: update 0.11.0 installed"});
  // What supervision reads from it.
  auto seen = host::hostUpdate(updates);
  EXPECT_EQ(seen.version, "0.11.0");
  EXPECT_EQ(seen.path, platform::joinPath(updates, "ombrix-host-0.11.0.exe"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(platform::joinPath(updates, "VERSION")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(updates).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

TEST(InstallHostUpdate, MakesTheFolderWhenMissing) {
  tempDir dir;
  memoryLog log;
  putFile(dir.file("dl.exe"), "new host");
  ASSERT_TRUE(installHostUpdate(dir.file("dl.exe"), "1.0.0", log, dir.file("a/b/host")));
  EXPECT_EQ(namesIn(dir.file("a/b/host")), (std::vector<std::string>{"VERSION", "ombrix-host-1.0.0.exe"}));
}

TEST(InstallHostUpdate, AMissingDownloadChangesNothing) {
  tempDir dir;
  memoryLog log;
  std::string updates = dir.file("host");
  fs::create_directories(updates);
  putFile(platform::joinPath(updates, "ombrix-host-0.10.4.exe"), "older");
  putFile(platform::joinPath(updates, "VERSION"), "0.10.4");
  EXPECT_FALSE(installHostUpdate(dir.file("gone.exe"), "0.11.0", log, updates));
  EXPECT_EQ(namesIn(updates), (std::vector<std::string>{"VERSION", "ombrix-host-0.10.4.exe"}));
  EXPECT_EQ(platform::readFile(platform::joinPath(updates, "VERSION")).value_or(""), "0.10.4");
  EXPECT_TRUE(log.lines().empty());
}

TEST(InstallHostUpdate, AVersionThatCannotNameAFileIsRefused) {
  for (const char* version : {"", "..", "../../agent", "1.0/x", "1.0\\x", "1.0 beta", "1.0:x"}) {
    SCOPED_TRACE(version);
    tempDir dir;
    memoryLog log;
    putFile(dir.file("dl.exe"), "new host");
    auto st = installHostUpdate(dir.file("dl.exe"), version, log, dir.file("host"));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("cannot name a file"), std::string::npos) << st.error().text();
    EXPECT_TRUE(fs::exists(dir.file("dl.exe")));
    EXPECT_FALSE(fs::exists(dir.file("host")));
  }
  for (const char* version : {"0.11.0", "1.2.3-beta4", "2.0+build_7", "v3"}) EXPECT_TRUE(usableHostVersion(version));
}

}  // namespace
}  // namespace ombrix::updates
