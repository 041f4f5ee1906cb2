#include "core/log.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

#include <ctime>
#include <map>
#include <optional>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support.h"

namespace ombrix::core {

using testsupport::FakeClock;
namespace {

using testing::tempDir;

// "YYYY/MM/DD HH:MM:SS message": the message, or none when the line has another shape.
std::optional<std::string> messageOf(const std::string& line) {
  // A d stands for one digit and other characters must match exactly. With the final blank the
  // stamp is 20 characters long.
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  // Keeps the loop below from indexing past the end of a short line.
  if (line.size() < shape.size()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); i++) {
    bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    if (!ok) return std::nullopt;
  }
  return line.substr(shape.size());
}

// A line feed at the very end adds no empty last line, so the result counts the written lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(Log, LinesHaveDateTimeAndOneLineFeed) {
  tempDir dir;
  std::ostringstream console;
  auto opened = openLoggerAt(dir.file("agent.log"), kAgentLogLimit, &console);
  opened.log->Printf("link: found {} (index {})", "\"x\"", 7);
  // The message brings its own line feed and must not get a second one; the count of two at the
  // end checks this.
  opened.log->Printf("already ends\n");
  opened.close();
  auto text = dir.read("agent.log");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, console.str());
  auto lines = splitLines(*text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(messageOf(lines[0]), "link: found \"x\" (index 7)");
  EXPECT_EQ(messageOf(lines[1]), "already ends");
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
}

TEST(Log, CredentialsInAMessageAreHidden) {
  tempDir dir;
  auto opened = openLoggerAt(dir.file("agent.log"), kAgentLogLimit, nullptr);
  opened.log->Printf("update agent: failed: Get \"{}\": refused", "https://ann:s3cr3t@feed.example/a.exe");
  opened.log->Printf("helper: start \"x.exe\" helper --port 5 --token {} --parent 1", "00ffs3cr3t");
  opened.close();
  auto text = dir.read("agent.log");
  ASSERT_TRUE(text);
  auto lines = splitLines(*text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(messageOf(lines[0]), "update agent: failed: Get \"https://(hidden)@feed.example/a.exe\": refused");
  EXPECT_EQ(messageOf(lines[1]), "helper: start \"x.exe\" helper --port 5 --token (hidden) --parent 1");
}

TEST(Log, StampIsTheLocalTimeOfTheClock) {
  tempDir dir;
  FakeClock clock(SysClock::from_time_t(1766239385));  // 2025-12-20 14:03:05 UTC
  std::ostringstream console;
  auto opened = openLoggerAt(dir.file("agent.log"), kAgentLogLimit, &console, clock);
  opened.log->Printf("a");
  std::time_t t = 1766239385;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char want[32];
  std::strftime(want, sizeof want, "%Y/%m/%d %H:%M:%S a\n", &local);
  EXPECT_EQ(console.str(), want);
}

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(Log, ManyTasksWriteWholeLines) {
  tempDir dir;
  auto opened = openLoggerAt(dir.file("agent.log"), kAgentLogLimit, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) opened.log->Printf("task {} line {} {}", t, i, std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  opened.close();
  auto lines = splitLines(*dir.read("agent.log"));
  ASSERT_EQ(lines.size(), 1600u);
  std::map<std::string, int> seen;
  for (const auto& l : lines) {
    auto m = messageOf(l);
    ASSERT_TRUE(m) << l;
    ASSERT_TRUE(m->starts_with("task ")) << l;
    ASSERT_TRUE(m->ends_with(" " + std::string(100, 'x'))) << l;
    seen[*m]++;
  }
  EXPECT_EQ(seen.size(), 1600u);  // every line once, none torn or merged
}
#pragma GCC diagnostic pop

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(Log, RotatesOnlyAboveTheLimitAtOpen) {
  struct {
    uint64_t size;
    bool rotates;
  } cases[] = {{0, false}, {kAgentLogLimit, false}, {kAgentLogLimit + 1, true}};
  for (const auto& c : cases) {
    tempDir dir;
    dir.write("agent.log", std::string(c.size, 'o'));
    dir.write("agent.log.1", "older generation");
    auto opened = openLoggerAt(dir.file("agent.log"), kAgentLogLimit, nullptr);
    opened.log->Printf("new");
    opened.close();
    auto current = *dir.read("agent.log");
    auto previous = *dir.read("agent.log.1");
    if (c.rotates) {
      EXPECT_EQ(previous.size(), c.size);
      ASSERT_EQ(splitLines(current).size(), 1u);
      EXPECT_TRUE(current.ends_with(" new\n"));
    } else {
      EXPECT_EQ(previous, "older generation") << c.size;
      EXPECT_EQ(current.size(), c.size + 20 + 4) << c.size;  // stamp, space, "new", line feed
      EXPECT_TRUE(current.ends_with(" new\n"));
    }
  }
}
#pragma GCC diagnostic pop

// A run that logs a lot moves the file aside as a start would: before a line, once it is above the limit.
TEST(Log, RotatesWhileRunningOnceAboveTheLimit) {
  tempDir dir;
  dir.write("agent.log", std::string(60, 'o') + "\n");
  dir.write("agent.log.1", "older generation");
  auto opened = openLoggerAt(dir.file("agent.log"), 100, nullptr);
  // 28 bytes a line: above 100 after 61 + 2 lines, then after every 4.
  for (int i = 10; i < 30; i++) opened.log->Printf("line {}", i);
  opened.close();
  auto messages = [&](const char* name) {
    std::vector<std::string> out;
    for (const auto& l : splitLines(*dir.read(name))) out.push_back(messageOf(l).value_or("torn: " + l));
    return out;
  };
  EXPECT_EQ(messages("agent.log.1"), (std::vector<std::string>{"line 24", "line 25", "line 26", "line 27"}));
  EXPECT_EQ(messages("agent.log"), (std::vector<std::string>{"line 28", "line 29"}));
}

TEST(Log, UnopenableFileStillReachesTheConsole) {
  tempDir dir;
  // A folder under the log's name makes opening the file fail.
  std::filesystem::create_directory(dir.file("agent.log"));
  std::ostringstream console;
  auto opened = openLoggerAt(dir.file("agent.log"), kAgentLogLimit, &console);
  opened.log->Printf("config: broken");
  opened.close();
  EXPECT_TRUE(console.str().ends_with(" config: broken\n"));
}

TEST(Log, MakesTheFolderAndStopsWritingTheFileAfterClose) {
  tempDir dir;
  std::string path = (std::filesystem::path(dir.str()) / "a" / "b" / "agent.log").string();
  std::ostringstream console;
  auto opened = openLoggerAt(path, kAgentLogLimit, &console);
  opened.log->Printf("one");
  opened.close();
  opened.log->Printf("two");
  EXPECT_EQ(splitLines(*tempDir::readPath(path)).size(), 1u);
  EXPECT_EQ(splitLines(console.str()).size(), 2u);
}

}  // namespace
}  // namespace ombrix::core
