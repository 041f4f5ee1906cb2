/*
 * Tests the display endpoints and the repair of the virtual display's settings at start-up, with a
 * fake driver in place of the settings file, the reload and the monitor report. The fixture ties
 * the driver, a memory log, a fake clock and a mutex together in `deps`, which the handlers and
 * fixVddSettings take. An edit runs from reading the file through changing its text and writing it
 * to one reload, and the tests compare the driver's counters and recorded writes at each stage.
 * Where the repair waits for the monitor, it runs in a thread while the test moves the clock.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/json.h"
#include "base/timefmt.h"
#include "display/control.h"
#include "fake_driver.h"
#include "fixtures.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "support/recorder.h"
#include "support/tempdir.h"

namespace ombrix::display {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using testsupport::fakeRequest;
using testsupport::responseRecorder;

using ombrix::testing::tempDir;

// Members are initialised in the order they are declared: `ops` needs `driver`, and `deps` needs
// everything above it, so `deps` must stay below them.
class displayTest : public ::testing::Test {
 protected:
  tempDir dir;
  fakeDriver driver;
  vddPlatformOps ops = driver.ops();
  testsupport::memoryLog log;
  testsupport::FakeClock clock;
  std::mutex display;
  displayDeps deps{log, clock, display, (dir.root() / "vdd-hdr-failed").string(), ops};

  // Calls the handler directly on this thread and returns what it wrote. It sends POST for each
  // endpoint, including those documented as GET, so the tests using it do not cover routing by
  // method.
  responseRecorder post(void (*handler)(const displayDeps&, http::ResponseWriter&, http::Request&),
                        const std::string& body) {
    fakeRequest r("POST", body);
    responseRecorder w;
    handler(deps, w, r.req);
    return w;
  }
  bool markerExists() { return fs::exists(dir.root() / "vdd-hdr-failed"); }
};

// --- POST /v1/display/mode ------------------------------------------------------------------------

TEST_F(displayTest, ModeValidationAnswersBeforeTheFileIsRead) {
  // 21 sizes, one more than allowed. Their height of 600 is also out of bounds, yet the expected
  // answer is the one about the count, so the count is checked first.
  std::string twentyOne = "{\"sizes\":[";
  for (int i = 0; i < 21; ++i) twentyOne += std::string(i ? "," : "") + "[1000,600]";
  twentyOne += "]}";
  const std::string invalid = "{\"error\":\"invalid JSON\"}\n";
  const std::string count = "{\"error\":\"give 1 to 20 sizes\"}\n";
  const std::string bounds = "{\"error\":\"width and height must be even, 640 to 7680\"}\n";
  struct tc {
    std::string body;
    std::string want;
  };
  // The padded body is well-formed but longer than 16384 bytes, and it gets the same answer as
  // broken JSON. "{}" and "null" count as no sizes. The bounds are probed just outside, with 7682
  // and 638, and one bad pair such as 3000 by 1001 refuses the whole list.
  const std::vector<tc> cases = {
      {"{", invalid},
      {"[1,2]", invalid},
      {"{\"width\":\"2560\",\"height\":1440}", invalid},
      {"{\"width\":2560.5,\"height\":1440}", invalid},
      {"{\"sizes\":[[2560,\"1440\"]]}", invalid},
      {"{\"sizes\":{\"a\":1}}", invalid},
      {"{\"sizes\":[[2560,1440]],\"pad\":\"" + std::string(16384, 'x') + "\"}", invalid},
      {"{\"sizes\":[]}", count},
      {"{}", count},
      {"null", count},
      {twentyOne, count},
      {"{\"width\":2561,\"height\":1440}", bounds},
      {"{\"width\":2560,\"height\":1441}", bounds},
      {"{\"width\":7682,\"height\":1440}", bounds},
      {"{\"width\":2560,\"height\":638}", bounds},
      {"{\"width\":-2560,\"height\":1440}", bounds},
      {"{\"sizes\":[[2560]]}", bounds},
      {"{\"sizes\":[[2560,1440],[3000,1001]]}", bounds},
  };
  for (const auto& c : cases) {
    auto w = post(handleDisplayMode, c.body);
    EXPECT_EQ(w.status, 400) << c.body.substr(0, 60);
    EXPECT_EQ(w.body, c.want) << c.body.substr(0, 60);
    EXPECT_EQ(w.sentHeader.get("Content-Type"), "application/json");
  }
  // No case may touch the settings file, so a bad request costs no read and no reload.
  EXPECT_EQ(driver.reads, 0);
}

TEST_F(displayTest, ModeAddsANewSizeReloadsOnceAndLogsTheCaller) {
  driver.file = realistic(keptSizes());
  auto w = post(handleDisplayMode, "{\"width\":3456,\"height\":2234}");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"added\":true,\"count\":1}\n");
  ASSERT_EQ(driver.writes.size(), 1u);
  EXPECT_EQ(driver.writes[0], *addVddMode(realistic(keptSizes()), 3456, 2234));
  EXPECT_EQ(driver.restarts, 1);
  ASSERT_TRUE(driver.restartDeadline);
  // The reload's deadline is set during the request, so at most 30 seconds remain by now. The
  // lower bound of 25 leaves room for a slow test machine.
  EXPECT_LE(*driver.restartDeadline - SteadyClock::now(), std::chrono::seconds(30));
  EXPECT_GT(*driver.restartDeadline - SteadyClock::now(), std::chrono::seconds(25));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "display: added 1 size(s) to the virtual display, 9 listed (requested by 10.77.0.2:51234)"});

  log.clear();
  // The same request again finds the size in the file the first one wrote, so it answers success
  // without a write, a reload or a log line.
  auto again = post(handleDisplayMode, "{\"width\":3456,\"height\":2234}");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "{\"added\":false,\"count\":0}\n");
  EXPECT_EQ(driver.writes.size(), 1u);
  EXPECT_EQ(driver.restarts, 1);
  EXPECT_TRUE(log.lines().empty());
}

// Both forms in one body are used together: the list comes first, then the single width and
// height, which fixes the order in the file.
TEST_F(displayTest, ModeTakesTheListBeforeWidthAndHeight) {
  auto base = realistic({{1920, 1080}});
  driver.file = base;
  auto w = post(handleDisplayMode, "{\"sizes\":[[2560,1440]],\"width\":3456,\"height\":2234}");
  EXPECT_EQ(w.body, "{\"added\":true,\"count\":2}\n");
  ASSERT_EQ(driver.writes.size(), 1u);
  EXPECT_EQ(driver.writes[0], realistic({{1920, 1080}, {2560, 1440}, {3456, 2234}}));

  // 2560x1440 already listed: only the width and height are new.
  driver.file = realistic(keptSizes());
  auto w2 = post(handleDisplayMode, "{\"sizes\":[[2560,1440]],\"width\":3456,\"height\":2234}");
  EXPECT_EQ(w2.body, "{\"added\":true,\"count\":1}\n");
}

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST_F(displayTest, ModeMakesRoomByRemovingTheOldestAddedSizes) {
  auto kept = keptSizes();
  auto twelve = addedSizes(12);
  struct tc {
    const char* name;
    std::vector<vddSize> requested;
    std::vector<vddSize> want;
  };
  // Distinct widths from 4000 to 4028 in steps of 2, all even and within bounds, so no entry is
  // refused or taken for a duplicate.
  std::vector<vddSize> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back({4000 + 2 * i, 2000});
  // The file starts full: 8 kept sizes and 12 added ones make 20. One new size pushes out the
  // oldest added one (8 + 11 + 1). Fifteen push out all twelve and then the first three of their
  // own (8 + 12), yet the reply still counts 15.
  const std::vector<tc> cases = {
      {"one new size", {{3456, 2234}},
       kept + std::vector<vddSize>(twelve.begin() + 1, twelve.end()) + std::vector<vddSize>{{3456, 2234}}},
      {"fifteen new sizes", fifteen, kept + std::vector<vddSize>(fifteen.begin() + 3, fifteen.end())},
  };
  for (const auto& c : cases) {
    // Refilled for each case, because the write of the case before would otherwise be the starting
    // point.
    driver.file = realistic(kept + twelve);
    driver.writes.clear();
    std::string body = "{\"sizes\":[";
    for (size_t i = 0; i < c.requested.size(); ++i)
      body += (i ? "," : "") + fmt::format("[{},{}]", c.requested[i].width, c.requested[i].height);
    body += "]}";
    auto w = post(handleDisplayMode, body);
    EXPECT_EQ(w.body, fmt::format("{{\"added\":true,\"count\":{}}}\n", c.requested.size())) << c.name;
    ASSERT_EQ(driver.writes.size(), 1u) << c.name;
    EXPECT_EQ(driver.writes[0], realistic(c.want)) << c.name;
    EXPECT_EQ(vddSizeCount(driver.writes[0]), 20u) << c.name;
  }
}
#pragma GCC diagnostic pop

TEST_F(displayTest, ModeFailuresWriteNothingOrSayTheSizesAreIn) {
  // 8 + 8 + 4 = 20 entries, all of them kept sizes. The list is full and nothing in it may be
  // removed to make room, which leads to the 409.
  auto full = keptSizes() + keptSizes() + std::vector<vddSize>(kKeptVddSizes.begin(), kKeptVddSizes.begin() + 4);
  struct tc {
    const char* name;
    std::optional<std::string> file;
    std::string writeError, restartError;
    int status;
    std::string body;
    size_t writes;
    int restarts;
  };
  // A failed write stops before the reload. A failed reload comes after the write, so that reply
  // carries "added":true to say that the sizes are in the file although the request failed.
  const std::vector<tc> cases = {
      {"only kept sizes", realistic(full), "", "", 409,
       "{\"error\":\"the virtual display already lists the most sizes it can\",\"added\":0}\n", 0, 0},
      {"no resolution list", noList(), "", "", 500,
       "{\"error\":\"the virtual display settings have no resolution list\"}\n", 0, 0},
      {"unreadable", std::nullopt, "", "", 500, "{\"error\":\"open vdd_settings.xml: no such file or directory\"}\n",
       0, 0},
      {"write fails", realistic(keptSizes()), "rename: access denied", "", 500, "{\"error\":\"rename: access denied\"}\n",
       0, 0},
      {"reload fails", realistic(keptSizes()), "", "restarting the virtual display: exit status 1: not installed", 500,
       "{\"error\":\"restarting the virtual display: exit status 1: not installed\",\"added\":true}\n", 1, 1},
  };
  for (const auto& c : cases) {
    driver.file = c.file;
    driver.writes.clear();
    driver.restarts = 0;
    driver.writeError = c.writeError;
    driver.restartError = c.restartError;
    auto w = post(handleDisplayMode, "{\"sizes\":[[3456,2234],[3440,1440]]}");
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
    EXPECT_EQ(driver.writes.size(), c.writes) << c.name;
    EXPECT_EQ(driver.restarts, c.restarts) << c.name;
  }
  // The failures go back to the caller in the reply and leave no log line.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(displayTest, ModeReloadEndsWithTheRequest) {
  driver.file = realistic(keptSizes());
  auto [reqCtx, cancel] = withCancel(Context::background());
  // Cancelling from inside the reload shows that the reload's context derives from the request's
  // and not only from its own time limit.
  driver.duringRestart = [cancel = cancel] { cancel(); };  // the caller goes away during the reload
  fakeRequest r("POST", "{\"width\":3456,\"height\":2234}");
  r.req.ctx = reqCtx;
  responseRecorder w;
  handleDisplayMode(deps, w, r.req);
  EXPECT_TRUE(driver.restartCancelled);
}

// --- POST /v1/debug/vdd-logging -------------------------------------------------------------------

TEST_F(displayTest, LoggingSwitchesTheOptionAndReloads) {
  driver.file = realistic(keptSizes());
  auto w = post(handleVddLogging, "{\"enabled\":true}");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"logging\":true}\n");
  ASSERT_EQ(driver.writes.size(), 1u);
  EXPECT_EQ(driver.writes[0], *setVddOption(realistic(keptSizes()), "logging", true));
  EXPECT_EQ(driver.restarts, 1);
  // The driver is told about the logging state in addition to the changed file and the reload.
  EXPECT_EQ(driver.loggingCalls, std::vector<bool>{true});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"display: virtual display logging true (requested by 10.77.0.2:51234)"});

  // Already off, and a missing member means off: written and reloaded all the same.
  auto off = post(handleVddLogging, "{}");
  EXPECT_EQ(off.body, "{\"logging\":false}\n");
  // The lists and counters were not cleared, so 2 means one more write and one more reload.
  EXPECT_EQ(driver.writes.size(), 2u);
  EXPECT_EQ(driver.restarts, 2);
}

TEST_F(displayTest, LoggingFailures) {
  struct tc {
    const char* name;
    std::string body;
    std::string file;
    std::string restartError;
    int status;
    std::string reply;
    size_t writes;
  };
  const std::vector<tc> cases = {
      {"invalid JSON", "{\"enabled\":1}", realistic(keptSizes()), "", 400, "{\"error\":\"invalid JSON\"}\n", 0},
      {"too long", "{\"enabled\":true,\"x\":\"" + std::string(1024, 'x') + "\"}", realistic(keptSizes()), "", 400,
       "{\"error\":\"invalid JSON\"}\n", 0},
      {"no logging element", "{\"enabled\":true}", noLogging(keptSizes()), "", 500,
       "{\"error\":\"the virtual display settings have no \\u003clogging\\u003e option\"}\n", 0},
      {"reload fails", "{\"enabled\":true}", realistic(keptSizes()), "restarting the virtual display: boom", 500,
       "{\"error\":\"restarting the virtual display: boom\"}\n", 1},
  };
  for (const auto& c : cases) {
    driver.file = c.file;
    driver.writes.clear();
    driver.restartError = c.restartError;
    auto w = post(handleVddLogging, c.body);
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.body, c.reply) << c.name;
    EXPECT_EQ(driver.writes.size(), c.writes) << c.name;
  }
  // Stays empty even after the failed reload, where the file was already changed: the driver is
  // told only once the reload has worked.
  EXPECT_TRUE(driver.loggingCalls.empty());
}

// --- GET /v1/debug/vdd-log and /v1/debug/displays ----------------------------------------------------

TEST_F(displayTest, LogEndpointAnswersTheTailsAsText) {
  driver.logs = {"===== a.log\nx\n", {}};
  auto w = post(handleVddLog, "");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.sentHeader.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.body, "===== a.log\nx\n");
  driver.logs = {"partial\n", fail("folder gone")};
  // Text collected before the failure is still sent, with the error added after a line break.
  EXPECT_EQ(post(handleVddLog, "").body, "partial\n\nerror: folder gone");
}

TEST_F(displayTest, DisplayReportCountsTheListedSizes) {
  driver.file = realistic(keptSizes() + addedSizes(2));
  driver.report = {"== Monitors\nVDD by MTT | status OK\n", {}};
  auto w = post(handleDebugDisplays, "");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.sentHeader.get("Content-Type"), "text/plain; charset=utf-8");
  // 8 kept and 2 added sizes give the 10 in the last line, which the handler appends to the
  // driver's report.
  EXPECT_EQ(w.body, "== Monitors\nVDD by MTT | status OK\n\n== vdd_settings.xml resolutions: 10 listed\n");
  ASSERT_TRUE(driver.describeDeadline);
  EXPECT_LE(*driver.describeDeadline - SteadyClock::now(), std::chrono::seconds(30));

  // With no readable settings file the line with the count is left out, and the report's own error
  // ends the text.
  driver.file.reset();
  driver.report = {"partial", fail("exec: \"powershell.exe\": executable file not found in %PATH%")};
  EXPECT_EQ(post(handleDebugDisplays, "").body,
            "partial\nerror: exec: \"powershell.exe\": executable file not found in %PATH%");
}

// --- the start-up fix --------------------------------------------------------------------------------

const std::string kUpdatedHDROn =
    "display: virtual display settings updated (refresh rates [60 120], at most 20 sizes, HDR true)";
// The message gives the resulting state, not what changed: a start that only switches HDR on logs
// the same line as one that also resets the rates.
const std::string kUpdatedHDRKept =
    "display: virtual display settings updated (refresh rates [60 120], at most 20 sizes, HDR false)";

// The state that needs no repair: rates 60 and 120, no more than 20 sizes, and HDR on. The sample
// text has HDR off, hence the replacement.
std::string inShape() { return replaceFirst(realistic(keptSizes(), "60 120"), "<HDRPlus>false", "<HDRPlus>true"); }

TEST_F(displayTest, FixLeavesAFileInShapeAlone) {
  driver.file = inShape();
  fixVddSettings(deps, Context::background());
  EXPECT_TRUE(driver.writes.empty());
  EXPECT_EQ(driver.restarts, 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(displayTest, FixIsSilentWhenTheFileCannotBeRead) {
  driver.file.reset();
  fixVddSettings(deps, Context::background());
  // One read and no second try.
  EXPECT_EQ(driver.reads, 1);
  EXPECT_TRUE(driver.writes.empty());
  EXPECT_EQ(driver.restarts, 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(displayTest, FixResetsRatesAndTrimsWithOneWriteAndOneReload) {
  // HDR already on, so no monitor check follows.
  auto file = replaceFirst(realistic(keptSizes() + addedSizes(14), "60 144"), "<HDRPlus>false", "<HDRPlus>true");
  driver.file = file;
  // Starts with 22 sizes (8 + 14) and the rates 60 and 144; both repairs must land in a single
  // write, so the display reloads once. Without a switch of HDR there is no wait, so no thread is
  // needed.
  fixVddSettings(deps, Context::background());
  ASSERT_EQ(driver.writes.size(), 1u);
  EXPECT_EQ(driver.writes[0], limitVddRefreshRates(trimVddResolutions(file).text).text);
  EXPECT_EQ(vddSizeCount(driver.writes[0]), 20u);
  EXPECT_EQ(driver.restarts, 1);
  EXPECT_EQ(driver.describes, 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kUpdatedHDROn});
}

TEST_F(displayTest, FixSwitchesHDROnAndKeepsItWhenTheMonitorComesBack) {
  driver.file = realistic(keptSizes(), "60 120");
  std::thread fix([&] { fixVddSettings(deps, Context::background()); });
  // The repair must be asleep on the fake clock before the time is moved. If the clock moved
  // first, the wait would begin afterwards and join() would hang.
  ASSERT_TRUE(clock.awaitSleepers(1));
  EXPECT_EQ(driver.describes, 0);  // not before the 6 seconds
  clock.advance(std::chrono::seconds(6));
  fix.join();
  ASSERT_EQ(driver.writes.size(), 1u);
  EXPECT_EQ(driver.writes[0], inShape());
  EXPECT_EQ(driver.restarts, 1);
  EXPECT_EQ(driver.describes, 1);
  EXPECT_FALSE(markerExists());
  EXPECT_EQ(log.lines(), std::vector<std::string>{kUpdatedHDROn});
}

TEST_F(displayTest, FixTurnsHDROffForGoodWhenTheMonitorStaysAway) {
  auto file = realistic(keptSizes(), "60 144");
  driver.file = file;
  // The driver itself is named, but nothing is listed under Monitors, which counts as the monitor
  // staying away.
  driver.report = {"== Virtual display driver\nVirtual Display Driver | status Error | ROOT\\DISPLAY\\0000\n== Monitors\n",
                   {}};
  std::thread fix([&] { fixVddSettings(deps, Context::background()); });
  ASSERT_TRUE(clock.awaitSleepers(1));
  clock.advance(std::chrono::seconds(6));
  fix.join();
  // The first write switches HDR on and the second takes that back, each followed by a reload. The
  // corrected rates stay in both.
  ASSERT_EQ(driver.writes.size(), 2u);
  EXPECT_NE(driver.writes[0].find("<HDRPlus>true</HDRPlus>"), std::string::npos);
  EXPECT_EQ(driver.writes[1], limitVddRefreshRates(file).text);  // rates fixed, HDR off again
  EXPECT_EQ(driver.restarts, 2);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             kUpdatedHDROn, "display: the virtual monitor did not come back with HDR on; turning HDR off again"}));
  ASSERT_TRUE(markerExists());
  auto marker = platform::readFile((dir.root() / "vdd-hdr-failed").string());
  ASSERT_TRUE(marker);
  // The marker holds the fake clock's time, which has not moved since the 6 seconds passed, so it
  // can be compared exactly.
  EXPECT_EQ(*marker, formatRFC3339(clock.wallNow()));
  EXPECT_EQ(marker->find('.'), std::string::npos);  // whole seconds
  EXPECT_EQ(marker->substr(0, 4), "2026");

  // The next start: the marker keeps HDR as the file has it.
  log.clear();
  driver.writes.clear();
  driver.file = realistic(keptSizes(), "60 144");
  // With the marker in place HDR is not tried again, so there is no wait and the call can run on
  // this thread. Only the rates are corrected, and the count of 1 report below is still the one
  // from the first start.
  fixVddSettings(deps, Context::background());
  ASSERT_EQ(driver.writes.size(), 1u);
  EXPECT_EQ(driver.writes[0], limitVddRefreshRates(file).text);
  EXPECT_EQ(driver.describes, 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kUpdatedHDRKept});

  // In shape apart from HDR: nothing to do at all.
  driver.writes.clear();
  fixVddSettings(deps, Context::background());
  EXPECT_TRUE(driver.writes.empty());
}

TEST_F(displayTest, FixKeepsHDROnWhenTheReportFails) {
  driver.file = realistic(keptSizes(), "60 120");
  // A report that fails says nothing about the monitor, so HDR stays on: no second write and no
  // marker that would rule HDR out at later starts.
  driver.report = {"", fail("exit status 1")};
  std::thread fix([&] { fixVddSettings(deps, Context::background()); });
  ASSERT_TRUE(clock.awaitSleepers(1));
  clock.advance(std::chrono::seconds(6));
  fix.join();
  EXPECT_EQ(driver.writes.size(), 1u);
  EXPECT_EQ(driver.describes, 1);
  EXPECT_FALSE(markerExists());
}

TEST_F(displayTest, FixStopsWhenItsTimeRunsOutDuringTheWait) {
  driver.file = realistic(keptSizes(), "60 120");
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread fix([&, ctx = ctx] { fixVddSettings(deps, ctx); });
  ASSERT_TRUE(clock.awaitSleepers(1));
  // The clock is never advanced, so only the cancellation can end the wait. The repair then leaves
  // without asking for the report and without a marker.
  cancel();
  fix.join();
  EXPECT_EQ(driver.describes, 0);
  EXPECT_FALSE(markerExists());
}

TEST_F(displayTest, FixLogsWriteAndReloadFailures) {
  driver.file = realistic(keptSizes(), "60 144");
  driver.writeError = "open C:\\VirtualDisplayDriver\\vdd_settings.xml.tmp: Access is denied.";
  fixVddSettings(deps, Context::background());
  EXPECT_EQ(driver.restarts, 0);
  EXPECT_EQ(log.take(), std::vector<std::string>{"display: could not limit the virtual display refresh rates: open "
                                                 "C:\\VirtualDisplayDriver\\vdd_settings.xml.tmp: Access is denied."});
  // The failed write left the file unrepaired, so the same call tries again and now gets as far as
  // the reload.
  driver.writeError.clear();
  driver.restartError = "restarting the virtual display: exit status 1: the virtual display driver is not installed";
  fixVddSettings(deps, Context::background());
  // The monitor check is skipped after a failed reload. There is no wait either, which is why this
  // runs without a thread.
  EXPECT_EQ(driver.describes, 0);
  EXPECT_EQ(log.take(), std::vector<std::string>{"display: could not reload the virtual display: restarting the virtual "
                                                 "display: exit status 1: the virtual display driver is not installed"});
}

TEST_F(displayTest, TheMutexSerialisesEdits) {
  driver.file = realistic(keptSizes());
  std::unique_lock held(display);
  std::thread req([&] { (void)post(handleDisplayMode, "{\"width\":3456,\"height\":2234}"); });
  // Gives the request time to reach the mutex. Should it be slower than this, the check below
  // still passes, so the pause cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    // The request's thread may be using the driver by now, so its counter is read under the
    // driver's own lock.
    std::lock_guard lock(driver.mu);
    EXPECT_EQ(driver.reads, 0);  // waits for the holder instead of failing
  }
  held.unlock();
  req.join();
  EXPECT_EQ(driver.writes.size(), 1u);
}

}  // namespace
}  // namespace ombrix::display
