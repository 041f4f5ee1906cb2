#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/clock.h"
#include "support/fake_clock.h"
#include "helper/fs_path.h"
#include "helper/helper_info.h"
#include "helper/drop/part_file.h"
#include "helper/drop/partial_record.h"
#include "helper/token.h"
#include "helper/user_env.h"
#include "helper/user_log.h"
#include "support/tempdir.h"
#include "env_guard.h"
#include "platform/files.h"
#include "support/fake_clock.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace ombrix::helper {
namespace {

using testing::tempDir;
using testsupport::envGuard;
using testsupport::FakeClock;

TEST(Token, FortyEightLowerHexAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto t = newToken();
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_EQ(t->size(), 48u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    seen.insert(*t);
  }
  // A repeated token would be dropped by the set and leave fewer than 50.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Token, HexDigitsHighNibbleFirst) {
  // The length 5 is given because the text starts with a zero byte. 0x0f must keep its leading
  // zero and 0xf0 must not come out as "0f".
  EXPECT_EQ(lowerHex(std::string("\x00\x0f\xf0\xab\xff", 5)), "000ff0abff");
  EXPECT_EQ(lowerHex(""), "");
}

TEST(Token, ComparisonIsExact) {
  const std::string token = "0a1b2c";
  struct Case {
    std::string given;
    bool equal;
  };
  // The near misses differ in case, in length by one either way, and in only the first or only the
  // last character.
  const Case cases[] = {{"0a1b2c", true}, {"0A1B2C", false}, {"0a1b2", false}, {"0a1b2c0", false},
                        {"", false},      {"1a1b2c", false}, {"0a1b2d", false}};
  for (const auto& c : cases) EXPECT_EQ(tokensEqual(c.given, token), c.equal) << c.given;
  EXPECT_FALSE(tokensEqual("", ""));  // a helper never runs without a token
}

TEST(HelperInfo, EncodedInFieldOrderAndReadBack) {
  std::string text = encodeHelperInfo({51234, "00ff"});
  EXPECT_EQ(text, R"({"port":51234,"token":"00ff"})");
  auto back = decodeHelperInfo(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Port, 51234);
  EXPECT_EQ(back->Token, "00ff");
  auto bad = decodeHelperInfo(R"({"port":"x"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "json: cannot unmarshal string into field port of type int");
  // Text cut off before the closing brace is an error, not a partly filled result.
  EXPECT_FALSE(decodeHelperInfo("{\"port\":1"));
}

TEST(HelperInfo, PathFollowsLocalAppData) {
  tempDir dir;
  {
    envGuard env("LOCALAPPDATA", dir.str());
    EXPECT_EQ(helperInfoPath(), platform::joinPath(platform::joinPath(dir.str(), "Ombrix"), "helper.json"));
  }
  {
    envGuard env("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(helperFolder(), platform::joinPath(fallbackAppDataFolder(), "Ombrix"));
#ifndef _WIN32
    // Never a folder others can write to first.
    EXPECT_NE(fallbackAppDataFolder().rfind("/tmp", 0), 0u) << fallbackAppDataFolder();
#endif
  }
  {
    envGuard env("LOCALAPPDATA", "");
    EXPECT_EQ(helperFolder(), platform::joinPath(fallbackAppDataFolder(), "Ombrix"));
  }
}

TEST(HelperInfo, WrittenWholeAndPrivate) {
  tempDir dir;
  std::string path = platform::joinPath(platform::joinPath(dir.str(), "Ombrix"), "helper.json");
  ASSERT_TRUE(writeHelperInfo(path, 1, "old"));
  ASSERT_TRUE(writeHelperInfo(path, 50123, "new"));
  auto text = platform::readFile(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"port":50123,"token":"new"})");
  EXPECT_FALSE(std::filesystem::exists(platform::toPath(path + ".tmp")));
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(parentOf(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  // A write that cannot finish leaves the old file as it was.
  std::filesystem::create_directory(platform::toPath(path + ".tmp"));
  EXPECT_FALSE(writeHelperInfo(path, 9, "torn"));
  EXPECT_EQ(*platform::readFile(path), R"({"port":50123,"token":"new"})");
}

// A partial file's name fits where its final name does: a long one is shortened, and two long
// names that start alike keep apart.
// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(PartialPath, FitsBesideItsFinalName) {
  const std::string folder = "D";
  EXPECT_EQ(partialPathFor(platform::joinPath(folder, "a.txt")), platform::joinPath(folder, "a.txt.ombrix-partial"));
  std::string fits(255 - 15, 'f');
  EXPECT_EQ(partialPathFor(platform::joinPath(folder, fits)), platform::joinPath(folder, fits + ".ombrix-partial"));
  std::string a(255, 'a'), b = std::string(250, 'a') + "bbbbb";
  std::string pa = partialPathFor(platform::joinPath(folder, a)), pb = partialPathFor(platform::joinPath(folder, b));
  EXPECT_NE(pa, pb);
  for (const auto& p : {pa, pb}) {
    std::string name = p.substr(folder.size() + 1);
    EXPECT_EQ(name.size(), 255u) << name;
    EXPECT_TRUE(name.starts_with(std::string(231, 'a') + "~")) << name;
    EXPECT_TRUE(name.ends_with(".ombrix-partial")) << name;
  }
}
#pragma GCC diagnostic pop

TEST(PartialRecord, EncodedAndReadBack) {
  std::vector<partialEntry> entries = {{"D/a.ombrix-partial", "D/a", "d1"}, {"D/\xc3\xa9.ombrix-partial", "D/\xc3\xa9", "d3"}};
  std::string text = encodePartials(entries);
  EXPECT_EQ(text, R"({"partials":[{"partial":"D/a.ombrix-partial","target":"D/a","drop":"d1"},)"
                  "{\"partial\":\"D/\xc3\xa9.ombrix-partial\",\"target\":\"D/\xc3\xa9\",\"drop\":\"d3\"}]}");
  auto back = decodePartials(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, entries);
  struct Case {
    std::string text;
    bool ok;
    size_t n;
  };
  const Case cases[] = {
      {"{}", true, 0},
      {R"({"partials":null})", true, 0},
      {R"({"partials":[{"partial":"p","later":1}]})", true, 1},
      {R"({"partials":{}})", false, 0},
      {R"({"partials":[1]})", false, 0},
      {R"({"partials":[{"partial":2}]})", false, 0},
      {"[", false, 0},
  };
  for (const auto& c : cases) {
    auto got = decodePartials(c.text);
    EXPECT_EQ(bool(got), c.ok) << c.text;
    if (got) {
      EXPECT_EQ(got->size(), c.n) << c.text;
    }
  }
}

// What a helper that ended mid-upload left is removed when the next starts: only the partial files
// its record names, never anything else, and what a later feature keeps stays on record.
TEST(PartialRecord, SweepRemovesWhatTheRecordNamesOnly) {
  tempDir dir;
  std::string folder = platform::joinPath(dir.str(), "Ombrix");
  std::string record = platform::joinPath(folder, kPartialRecordName);
  auto put = [&](const std::string& name) {
    std::ofstream(platform::toPath(platform::joinPath(dir.str(), name))) << "x";
    return platform::joinPath(dir.str(), name);
  };
  std::string left = put("a.bin.ombrix-partial");
  std::string kept = put("resume.bin.ombrix-partial");
  std::string notPartial = put("user.txt");
  std::string unlisted = put("user.ombrix-partial");
  std::string missing = platform::joinPath(dir.str(), "gone.ombrix-partial");
  std::filesystem::create_directories(platform::toPath(folder));
  std::vector<partialEntry> listed = {{left, platform::joinPath(dir.str(), "a.bin"), "d1"},
                                      {missing, platform::joinPath(dir.str(), "gone"), "d1"},
                                      {notPartial, notPartial, "d2"},
                                      {kept, platform::joinPath(dir.str(), "resume.bin"), "d5"}};
  ASSERT_TRUE(platform::writeFile(record, encodePartials(listed)));

  partialRecord r(record);
  auto swept = r.sweep([](const partialEntry& e) { return e.drop == "d5"; });
  EXPECT_EQ(swept.removed, 1u);
  EXPECT_TRUE(swept.errors.empty());
  EXPECT_FALSE(platform::fileExists(left));
  for (const auto& stays : {kept, notPartial, unlisted}) EXPECT_TRUE(platform::fileExists(stays)) << stays;
  std::vector<partialEntry> want = {listed[3]};
  EXPECT_EQ(r.entries(), want);
  EXPECT_EQ(*decodePartials(*platform::readFile(record)), want);

  // Entries come and go with their files; the record on disk follows.
  ASSERT_TRUE(r.add({"p2.ombrix-partial", "p2", "d1"}));
  EXPECT_EQ(decodePartials(*platform::readFile(record))->size(), 2u);
  ASSERT_TRUE(r.remove("p2.ombrix-partial"));
  EXPECT_EQ(*decodePartials(*platform::readFile(record)), want);
  EXPECT_FALSE(std::filesystem::exists(platform::toPath(record + ".tmp")));

  // No record yet, or none kept: nothing to do.
  EXPECT_EQ(partialRecord(platform::joinPath(folder, "none.json")).sweep().removed, 0u);
  EXPECT_EQ(partialRecord("").sweep().removed, 0u);
  // A record that cannot be read is reported and started anew.
  ASSERT_TRUE(platform::writeFile(record, "{"));
  partialRecord torn(record);
  auto bad = torn.sweep();
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_TRUE(decodePartials(*platform::readFile(record))->empty());
}

TEST(UserLog, RotatesOnlyAboveTheLimit) {
  struct Case {
    uint64_t size;
    bool rotated;
  };
  for (auto c : {Case{kHelperLogLimit, false}, Case{kHelperLogLimit + 1, true}}) {
    tempDir dir;
    std::string folder = platform::joinPath(dir.str(), "Ombrix");
    std::filesystem::create_directories(platform::toPath(folder));
    std::string log = platform::joinPath(folder, "helper.log");
    {
      std::ofstream(platform::toPath(log), std::ios::binary) << std::string(c.size, 'x');
    }
    testsupport::FakeClock clock;
    auto opened = openUserLogger(folder, clock);
    opened.log->Printf("helper: listening on {}", "127.0.0.1:5");
    opened.close();
    opened.log->Printf("after close");
    EXPECT_EQ(std::filesystem::exists(platform::toPath(log + ".1")), c.rotated) << c.size;
    auto text = platform::readFile(log);
    ASSERT_TRUE(text);
    std::string line = text->substr(c.rotated ? 0 : c.size);
    EXPECT_EQ(line.size(), std::string("2026/12/20 14:03:05 helper: listening on 127.0.0.1:5\n").size()) << line;
    EXPECT_NE(line.find(" helper: listening on 127.0.0.1:5\n"), std::string::npos) << line;
    EXPECT_EQ(line[4], '/');
  }
}

TEST(UserLog, RotatesWhileRunningOnceAboveTheLimit) {
  // A helper that runs for long, or is sent request after request that it logs, keeps its log within
  // two generations: the line that takes the file past the limit is its last.
  tempDir dir;
  std::string folder = platform::joinPath(dir.str(), "Ombrix");
  std::filesystem::create_directories(platform::toPath(folder));
  std::string log = platform::joinPath(folder, "helper.log");
  ASSERT_TRUE(platform::writeFile(log, std::string(kHelperLogLimit - 10, 'o') + "\n"));
  ASSERT_TRUE(platform::writeFile(log + ".1", "older generation"));
  testsupport::FakeClock clock;
  auto opened = openUserLogger(folder, clock);
  for (int i = 10; i < 14; i++) opened.log->Printf("line {}", i);
  opened.close();
  auto messages = [&](const std::string& path) {
    std::vector<std::string> out;
    auto text = platform::readFile(path);
    if (!text) return out;
    for (std::string_view rest = *text; !rest.empty();) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      out.emplace_back(line.size() > 20 ? line.substr(20) : line);
    }
    return out;
  };
  auto aside = messages(log + ".1");
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_EQ(aside.back(), "line 10");
  EXPECT_EQ(messages(log), (std::vector<std::string>{"line 11", "line 12", "line 13"}));
}

TEST(UserLog, CredentialsInAMessageAreHidden) {
  tempDir dir;
  std::string folder = platform::joinPath(dir.str(), "Ombrix");
  testsupport::FakeClock clock;
  auto opened = openUserLogger(folder, clock);
  opened.log->Printf("wallpaper: refresh ({}) failed: {}", "screens", "open https://ann:s3cr3t@share.example/w.jpg: refused");
  opened.close();
  auto text = platform::readFile(platform::joinPath(folder, "helper.log"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("s3cr3t"), std::string::npos) << *text;
  EXPECT_NE(text->find(" wallpaper: refresh (screens) failed: open https://(hidden)@share.example/w.jpg: refused\n"),
            std::string::npos)
      << *text;
}

TEST(UserLog, UnopenableLogDiscards) {
  tempDir dir;
  std::string folder = platform::joinPath(dir.str(), "Ombrix");
  std::filesystem::create_directories(platform::toPath(platform::joinPath(folder, "helper.log")));  // a folder in its place
  auto opened = openUserLogger(folder);
  opened.log->Printf("nothing {}", 1);
  opened.close();
  EXPECT_TRUE(std::filesystem::is_directory(platform::toPath(platform::joinPath(folder, "helper.log"))));
}

#ifndef _WIN32
TEST(UserLog, NewLogIsPrivate) {
  tempDir dir;
  std::string folder = platform::joinPath(platform::joinPath(dir.str(), "a"), "Ombrix");
  auto opened = openUserLogger(folder);
  opened.close();
  struct stat st;
  ASSERT_EQ(::stat(platform::joinPath(folder, "helper.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}
#endif

}  // namespace
}  // namespace ombrix::helper
