#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/strings.h"
#include "status/log_tail.h"

namespace ombrix::status {
namespace {

namespace fs = std::filesystem;

// A folder for one test, with random digits in its name so that test processes running side by
// side do not share files. Removal reports through an error_code, since an exception leaving the
// destructor would end the process.
struct logDir {
  logDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("ombrix-tail-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~logDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Binary mode keeps CRLF and lone feeds as given on every platform. The temporary stream closes
  // at the end of its statement, so the file is complete before the path is returned.
  std::string write(const std::string& name, const std::string& data) const {
    auto p = (path / name).string();
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  fs::path path;
};

// Both ends are included: 701 to 1000 makes 300 lines.
std::string numbered(int from, int to, const char* end = "\n") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + end;
  return s;
}

// The body has to bring its own final feed; an empty one leaves just the header.
std::string section(const std::string& title, const std::string& path, const std::string& body) {
  return "\n===== " + title + " (" + path + ") =====\n" + body;
}

TEST(Redact, HidesThePasswordWordsInAnyCase) {
  struct {
    std::string line;
    bool hidden;
  } cases[] = {
      {"user PassWord set", true},
      {"PASS = hunter2", true},
      {"pass = x", true},
      {"Sunshine_Pass: abc", true},
      {"loaded CREDS from disk", true},
      {"SUNSH\xC4\xB0NE_PASS=1", true},  // a capital dotted I lower-cases to i
      {"pass", false},
      {"pass=1", false},
      {"bypass the cache", false},
      {"Ombrix Host: Started", false},
      {"", false},
  };
  // A match replaces the whole line, not just the word. The cases mark the edges: "pass = x" is
  // hidden, while "pass=1", a bare "pass" and "bypass" stay readable.
  for (const auto& c : cases) {
    EXPECT_EQ(redact(c.line), c.hidden ? std::string(kHiddenLine) : c.line) << c.line;
  }
}

TEST(AppendTail, MissingFileSaysNotAvailableWithTheSystemsMessage) {
  logDir dir;
  std::string path = (dir.path / "setup.log").string();
  std::string report = "before";
  appendTail(report, "Setup log", path, 120);
  EXPECT_TRUE(report.starts_with("before\n===== Setup log (" + path + ") =====\n(not available: open " + path + ": "))
      << report;
  EXPECT_TRUE(report.ends_with(")\n"));
#ifndef _WIN32
  // The wording after the path is the operating system's, so it is compared only where this text
  // is known.
  EXPECT_NE(report.find("No such file or directory"), std::string::npos) << report;
#endif
}

TEST(AppendTail, KeepsTheLastLinesCRLFAndRedacted) {
  logDir dir;
  struct {
    std::string name;
    std::string data;
    size_t keep;
    std::string body;
  } cases[] = {
      {"thousand", numbered(1, 1000), 300, numbered(701, 1000)},
      {"short", numbered(1, 5), 300, numbered(1, 5)},
      {"crlf", numbered(1, 4, "\r\n"), 2, numbered(3, 4)},
      {"no final feed", "a\nb\nlast", 80, "a\nb\nlast\n"},
      {"lone cr stays", "a\rb\r\nc\r\r\n", 80, "a\rb\nc\r\n"},
      {"blank lines", "\n\nx\n", 80, "\n\nx\n"},
      {"empty", "", 80, ""},
      {"mixed case", "ok 1\nmy PaSsWoRd is\nCreds ok\npass\n", 80,
       "ok 1\n" + std::string(kHiddenLine) + "\n" + std::string(kHiddenLine) + "\npass\n"},
  };
  // One CR before the feed belongs to the line end and is dropped, so "c", CR, CR, feed keeps one
  // CR. A last line without a feed is given one.
  for (const auto& c : cases) {
    auto path = dir.write(c.name + ".log", c.data);
    std::string report;
    appendTail(report, "Agent log", path, c.keep);
    EXPECT_EQ(report, section("Agent log", path, c.body)) << c.name;
  }
}

TEST(AppendTail, LargeFileIsReadFromItsLastWindow) {
  logDir dir;
  // 5 MiB of 64-byte lines, each naming its own offset.
  std::string data;
  while (data.size() < (5u << 20)) {
    // 63 padded characters and the feed make 64 bytes; the 65th place holds the terminator
    // snprintf writes.
    char line[65];
    std::snprintf(line, sizeof line, "%-63zu\n", data.size());
    data += line;
  }
  auto path = dir.write("agent.log", data);
  std::string report;
  // A 2 MiB window holds 32768 of these lines, so a keep of a million leaves the window as the
  // only limit.
  appendTail(report, "Agent log", path, 1000000);
  std::string header = section("Agent log", path, "");
  ASSERT_TRUE(report.starts_with(header));
  std::string body = report.substr(header.size());
  // Exactly the window's bytes: 2 MiB from the end, on a line boundary here.
  EXPECT_EQ(body, data.substr(data.size() - kLogTailWindow));

  std::string kept;
  appendTail(kept, "Agent log", path, 300);
  // Here the line count is the limit: 300 lines are 19200 bytes, well inside the window.
  EXPECT_EQ(kept.substr(header.size()), data.substr(data.size() - 300 * 64));
}

TEST(AppendTail, AWindowStartingInsideALineDropsThatLine) {
  logDir dir;
  std::string data;
  while (data.size() <= kLogTailWindow) data += "0123456789\n";
  auto path = dir.write("partial.log", data);
  size_t from = data.size() - kLogTailWindow;
  ASSERT_NE(from % 11, 0u);  // the window begins inside a line
  std::string report;
  appendTail(report, "Update log", path, 1000000);
  std::string header = section("Update log", path, "");
  ASSERT_TRUE(report.starts_with(header));
  // Compared whole without a diff of two megabytes; the first bytes tell a kept partial line.
  EXPECT_TRUE(report.substr(header.size()) == data.substr(data.find('\n', from) + 1))
      << report.substr(header.size(), 24);
}

// The window's cut falling inside "password" must not let the rest of that line through.
TEST(AppendTail, ACutInsideASecretLineShowsNoPartOfIt) {
  logDir dir;
  const std::string secret = "user password: hunter2\n";
  struct row {
    std::string name;
    size_t cutAfter;  // bytes of the secret line before the window
    std::string firstShown;
  };
  for (const row& tc : {row{"inside the word", 9, "next line"}, row{"inside the value", 18, "next line"},
                        row{"at the line's start", 0, std::string(kHiddenLine)},
                        row{"at the line feed", secret.size() - 1, "next line"}}) {
    SCOPED_TRACE(tc.name);
    // The window begins cutAfter bytes into the secret line.
    std::string after = "next line\n" + std::string(kLogTailWindow - (secret.size() - tc.cutAfter) - 10, 'x');
    after.back() = '\n';
    std::string data = std::string(100, 'a') + "\n" + secret + after;
    ASSERT_EQ(data.size() - kLogTailWindow, 101 + tc.cutAfter);
    auto path = dir.write("cut.log", data);
    std::string report;
    appendTail(report, "Agent log", path, 1000);
    EXPECT_EQ(report.find("hunter2"), std::string::npos);
    std::string header = section("Agent log", path, "");
    std::string body = report.substr(header.size());
    EXPECT_EQ(body.substr(0, body.find('\n')), tc.firstShown);
  }
}

TEST(AppendTail, ALineOverTheCapEndsTheSectionSilently) {
  logDir dir;
  struct {
    std::string name;
    std::string data;
    std::string body;
  } cases[] = {
      {"over", "first\nsecond\n" + std::string(kMaxLogLine + 1, 'y') + "\nafter\n", "first\nsecond\n"},
      // A line and its feed filling the buffer exactly still fit.
      {"fits", "first\n" + std::string(kMaxLogLine - 1, 'z') + "\nafter\n",
       "first\n" + std::string(kMaxLogLine - 1, 'z') + "\nafter\n"},
      {"feed past the cap", "first\n" + std::string(kMaxLogLine, 'z') + "\nafter\n", "first\n"},
  };
  // The feed counts towards the cap: kMaxLogLine - 1 characters pass, kMaxLogLine characters do
  // not. Lines before the long one are kept, and those after it are lost without a note.
  for (const auto& c : cases) {
    auto path = dir.write(c.name + ".log", c.data);
    std::string report;
    appendTail(report, "Ombrix Host log", path, 200);
    EXPECT_EQ(report, section("Ombrix Host log", path, c.body)) << c.name;
  }
}

TEST(LineScanner, BufferGrowsFromItsStartSizeToTheCapOnly) {
  std::string data = "a\n" + std::string(300u << 10, 'q') + "\nb\n";
  size_t at = 0;
  lineScanner s([&](std::span<char> into) -> Result<size_t> {
    // Once the data is used up this returns 0, which the scanner has to take as the end of input.
    size_t n = std::min(into.size(), data.size() - at);
    std::copy_n(data.data() + at, n, into.data());
    at += n;
    return n;
  });
  std::string line;
  ASSERT_TRUE(s.next(line));
  EXPECT_EQ(line, "a");
  EXPECT_EQ(s.bufferSize(), kLineBufferStart);
  ASSERT_TRUE(s.next(line));
  EXPECT_EQ(line.size(), 300u << 10);
  // 300 KiB and a feed do not fit in 256 KiB; 512 KiB is the next power of two.
  EXPECT_EQ(s.bufferSize(), 512u << 10);
  ASSERT_TRUE(s.next(line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(s.next(line));
}

TEST(LineScanner, ReadErrorKeepsTheLinesSoFar) {
  int calls = 0;
  lineScanner s([&](std::span<char> into) -> Result<size_t> {
    // The failure comes after "part" was delivered without a feed, so the unfinished line must
    // still be handed out before next returns false.
    if (calls++ > 0) return fail("read agent.log: I/O error");
    std::string chunk = "one\ntwo\npart";
    std::copy(chunk.begin(), chunk.end(), into.data());
    return chunk.size();
  });
  std::vector<std::string> got;
  std::string line;
  while (s.next(line)) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "part"}));
}

}  // namespace
}  // namespace ombrix::status
