/*
 * Drives the desktop HTTP handlers and the screen watcher against a scripted platform, with a fake
 * clock and mostly an in-memory log, so no real shell, monitor or wallpaper is touched. The
 * handler tests pass fakeDesktop's callbacks to a desktopFeatures, send requests through
 * callDesktop and compare replies as exact text; the wallpaper tests also read back the history
 * that refreshes leave. The ScreenWatch tests run watchScreens on a second thread and step the
 * clock one poll at a time, so the fake's mutex guards what both threads reach. The fake must
 * outlive the desktopFeatures built on it, because the callbacks hold its address.
 */
#include "helper/desktop/desktop.h"

#include <gtest/gtest.h>

#include <thread>

#include "helper/fs_path.h"
#include "helper/user_log.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "support/recorder.h"
#include "support/tempdir.h"

namespace ombrix::helper {
namespace {

using testsupport::FakeClock;

// A desktop whose answers the test sets, recording the links it was asked to open.
struct fakeDesktop {
  // Tests assign openResult, cursor, pads and wall directly, without this lock. That holds only
  // while no watcher thread runs; the ScreenWatch tests go through setSignature and refreshCount
  // instead.
  std::mutex mu;
  std::vector<std::string> opened;
  Status openResult = ok();
  Result<bool> cursor = true;
  Result<std::array<xinputState, 4>> pads = std::array<xinputState, 4>{};
  // One monitor reads as device name, space, size; several are joined with a comma and a space.
  std::string signature = "\\\\.\\DISPLAY1 1920x1080";
  // The path and the status are independent: an empty path with ok means there is no picture to
  // apply, and a failure may still name a path.
  wallpaperOutcome wall{"C:\\Users\\u\\wall.jpg", ok()};
  int refreshes = 0;

  // The callbacks read the fields when called, not when platform() runs, so a test can change an
  // answer after desktopFeatures is built, as the XInput test does with pads.
  desktopPlatform platform() {
    desktopPlatform p;
    p.openLink = [this](const std::string& link) {
      std::lock_guard l(mu);
      opened.push_back(link);
      return openResult;
    };
    p.cursorVisible = [this] { return cursor; };
    p.xinputStates = [this] { return pads; };
    // The watcher thread calls this while the test thread may be in setSignature, so the string is
    // copied out under the lock.
    p.screenSignature = [this] {
      std::lock_guard l(mu);
      return signature;
    };
    p.refreshWallpaper = [this] {
      std::lock_guard l(mu);
      refreshes++;
      return wall;
    };
    return p;
  }
  void setSignature(std::string s) {
    std::lock_guard l(mu);
    signature = std::move(s);
  }
  int refreshCount() {
    std::lock_guard l(mu);
    return refreshes;
  }
};

struct desktopReply {
  int status;
  std::string body;
};

// Takes the handler as a member pointer so that every endpoint shares the content type check,
// error replies included. The query is passed still percent-encoded, as in
// "reason=theme%20change". Status and body are copied out because the recorder ends with the call.
desktopReply callDesktop(void (desktopFeatures::*handler)(http::ResponseWriter&, http::Request&), desktopFeatures& d,
           const std::string& method, const std::string& body = "", const std::string& query = "") {
  testsupport::fakeRequest fr(method, body, query);
  testsupport::responseRecorder rec;
  (d.*handler)(rec, fr.req);
  EXPECT_EQ(rec.sentHeader.get("Content-Type"), "application/json");
  return {rec.status, rec.body};
}

TEST(OpenURL, SchemesAndReplies) {
  struct Case {
    std::string body;
    int status;
    std::string reply;
    std::string opened;  // empty: nothing opened
  };
  const std::string refused = "{\"error\":\"only web and mail links can be opened\"}\n";
  const std::string invalid = "{\"error\":\"invalid JSON\"}\n";
  const std::string okReply = "{\"ok\":true}\n";
  // The scheme matches in any letter case, but the link must reach the opener exactly as sent. A
  // missing url is refused like a forbidden scheme, while a url that is not a string counts as
  // invalid JSON. So does the oversized body: its run of letters alone fills kMaxOpenURLBodyBytes,
  // and the JSON around it goes past the limit. The escaped zero character passes the scheme check
  // and fails later with 500, before the platform is called.
  const Case cases[] = {
      {R"({"url":"https://example.com/a?b=c"})", 200, okReply, "https://example.com/a?b=c"},
      {R"({"url":"HTTPS://Example.COM/Path"})", 200, okReply, "HTTPS://Example.COM/Path"},
      {R"({"url":"http://x"})", 200, okReply, "http://x"},
      {R"({"url":"MailTo:someone@example.com"})", 200, okReply, "MailTo:someone@example.com"},
      {R"({"url":"file:///C:/Windows/System32/calc.exe"})", 400, refused, ""},
      {R"({"url":"C:\\Windows\\notepad.exe"})", 400, refused, ""},
      {R"({"url":"/etc/passwd"})", 400, refused, ""},
      {R"j({"url":"javascript:alert(1)"})j", 400, refused, ""},
      {R"({"url":" https://leading.space"})", 400, refused, ""},
      {R"({"url":"https:"})", 400, refused, ""},
      {R"({})", 400, refused, ""},
      {R"({"url":5})", 400, invalid, ""},
      {"not json", 400, invalid, ""},
      {"{\"url\":\"https://" + std::string(kMaxOpenURLBodyBytes, 'a') + "\"}", 400, invalid, ""},
      {R"({"url":"https://a\u0000b"})", 500, "{\"error\":\"the link holds a zero character\"}\n", ""},
  };
  // Everything is built anew per case, so the opened links and log lines compared below belong to
  // this body alone.
  for (const Case& c : cases) {
    fakeDesktop fake;
    testsupport::memoryLog log;
    FakeClock clock;
    desktopFeatures d(fake.platform(), log, clock);
    desktopReply r = callDesktop(&desktopFeatures::handleOpenURL, d, "POST", c.body);
    // Only the first 80 characters are printed on failure, since one body is longer than
    // kMaxOpenURLBodyBytes.
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(r.body, c.reply) << c.body.substr(0, 80);
    EXPECT_EQ(fake.opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
    // The link itself is never logged.
    EXPECT_EQ(log.lines(), c.status == 200 ? std::vector<std::string>{"opened a link from the Mac"} : std::vector<std::string>{});
  }
}

TEST(OpenURL, SystemFailureIs500WithItsMessage) {
  fakeDesktop fake;
  // The platform's text must arrive in the reply unchanged, with nothing put before or after it.
  fake.openResult = fail("open link: Application not found");
  testsupport::memoryLog log;
  FakeClock clock;
  desktopFeatures d(fake.platform(), log, clock);
  desktopReply r = callDesktop(&desktopFeatures::handleOpenURL, d, "POST", R"({"url":"mailto:a@b"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"open link: Application not found\"}\n");
}

TEST(Cursor, VisibleOrFailure) {
  testsupport::memoryLog log;
  FakeClock clock;
  // std::tuple's deduction turns the string literals, whose lengths differ, into const char*, so
  // the three entries share one type, as a braced list in a range-for needs.
  for (auto [value, status, body] : {std::tuple{Result<bool>(true), 200, "{\"visible\":true}\n"},
                                     std::tuple{Result<bool>(false), 200, "{\"visible\":false}\n"},
                                     std::tuple{Result<bool>(fail("Access is denied.")), 500, "{\"error\":\"Access is denied.\"}\n"}}) {
    fakeDesktop fake;
    fake.cursor = value;
    desktopFeatures d(fake.platform(), log, clock);
    desktopReply r = callDesktop(&desktopFeatures::handleCursor, d, "GET");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, body);
  }
}

TEST(XInput, FourSlotsInOrderOrTheLoadFailure) {
  testsupport::memoryLog log;
  FakeClock clock;
  fakeDesktop fake;
  std::array<xinputState, 4> pads{};
  // The unconnected slots need their numbers too, since the reply lists all four with their index.
  for (int i = 0; i < 4; i++) pads[i].index = i;
  // Values at the edges of their types: 4000000000 is above the signed 32-bit maximum of
  // 2147483647 and would print as negative if narrowed, and the sticks include both 16-bit ends.
  // The button mask 0x1001 must appear in decimal, 4096 + 1 = 4097.
  pads[0] = xinputState{0, true, 4000000000u, 0x1001, 255, 3, -32768, 32767, -1, 2};
  fake.pads = pads;
  desktopFeatures d(fake.platform(), log, clock);
  desktopReply r = callDesktop(&desktopFeatures::handleXInput, d, "GET");
  EXPECT_EQ(r.status, 200);
  // What follows the index for an unconnected slot: every field is still present, as zero.
  const std::string off = R"(,"connected":false,"packet":0,"buttons":0,"lt":0,"rt":0,"lx":0,"ly":0,"rx":0,"ry":0})";
  EXPECT_EQ(r.body, R"({"controllers":[{"index":0,"connected":true,"packet":4000000000,"buttons":4097,"lt":255,"rt":3,)"
                    R"("lx":-32768,"ly":32767,"rx":-1,"ry":2},{"index":1)" + off + R"(,{"index":2)" + off + R"(,{"index":3)" + off + "]}\n");
  // The same desktopFeatures must now report the failure, so the earlier good answer may not be
  // kept and reused.
  fake.pads = fail("load xinput1_4.dll: The specified module could not be found.");
  desktopReply bad = callDesktop(&desktopFeatures::handleXInput, d, "GET");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, "{\"error\":\"load xinput1_4.dll: The specified module could not be found.\"}\n");
}

// Each block has its own fake and log, so history and log lines start empty.
TEST(Wallpaper, RefreshRepliesAndLogLines) {
  FakeClock clock;
  {
    fakeDesktop fake;
    testsupport::memoryLog log;
    desktopFeatures d(fake.platform(), log, clock);
    desktopReply r = callDesktop(&desktopFeatures::handleWallpaperRefresh, d, "POST");
    EXPECT_EQ(r.status, 200);
    // The reply doubles each backslash as JSON requires, while the log line below carries the path
    // with single ones. The newline stands outside the raw string, where the escape works.
    EXPECT_EQ(r.body, R"({"wallpaper":"C:\\Users\\u\\wall.jpg","screens":"\\\\.\\DISPLAY1 1920x1080"})" "\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "wallpaper: refreshed (asked by Ombrix), C:\\Users\\u\\wall.jpg, screens \\\\.\\DISPLAY1 1920x1080"});
    // A reason in the query replaces the default "asked by Ombrix" and is percent-decoded before
    // it is stored.
    desktopReply custom = callDesktop(&desktopFeatures::handleWallpaperRefresh, d, "POST", "", "reason=theme%20change");
    EXPECT_EQ(custom.status, 200);
    EXPECT_EQ(d.history().back().reason, "theme change");
  }
  {
    // No picture wallpaper: nothing to apply, not a failure.
    fakeDesktop fake;
    fake.wall = {"", ok()};
    testsupport::memoryLog log;
    desktopFeatures d(fake.platform(), log, clock);
    desktopReply r = callDesktop(&desktopFeatures::handleWallpaperRefresh, d, "POST");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"wallpaper":"","screens":"\\\\.\\DISPLAY1 1920x1080"})" "\n");
  }
  {
    fakeDesktop fake;
    // Path and error together: the reply carries only the error, while the history keeps the path
    // as well.
    fake.wall = {"C:\\gone.jpg", fail("the wallpaper file is gone and Windows has no copy of it")};
    testsupport::memoryLog log;
    desktopFeatures d(fake.platform(), log, clock);
    desktopReply r = callDesktop(&desktopFeatures::handleWallpaperRefresh, d, "POST");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"the wallpaper file is gone and Windows has no copy of it\"}\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "wallpaper: refresh (asked by Ombrix) failed: the wallpaper file is gone and Windows has no copy of it"});
    // Failed refreshes are kept like the others.
    ASSERT_EQ(d.history().size(), 1u);
    EXPECT_EQ(d.history()[0].path, "C:\\gone.jpg");
  }
}

// The reason comes from the Mac: whatever it holds, helper.log gets one text line for the refresh.
TEST(Wallpaper, ReasonCannotForgeOrBreakLogLines) {
  struct Case {
    std::string query;
    std::string logged;  // the reason as it reads in the log
  };
  // Percent-decoding turns %0A into a real line break, which the log must write as a backslash and
  // an n. The second case would otherwise add a line that looks like a genuine, dated log entry.
  // Zero bytes and bytes that are not UTF-8 come out as \x and two hex digits.
  const Case cases[] = {
      {"reason=dock%20plugged", "dock plugged"},
      {"reason=x%0A2027%2F01%2F02%2021%3A00%3A00%20helper%3A%20agent%20stopped",
       "x\\n2027/01/02 21:00:00 helper: agent stopped"},
      {"reason=a%0D%0Ab", "a\\r\\nb"},
      {"reason=zero%00byte", "zero\\x00byte"},
      {"reason=bad%FFutf8", "bad\\xffutf8"},
  };
  for (const auto& c : cases) {
    testing::tempDir dir;
    FakeClock clock;
    fakeDesktop fake;
    // Uses the real file logger, because the escaping is checked in the bytes that land in
    // helper.log.
    auto opened = openUserLogger(dir.str(), clock);
    desktopFeatures d(fake.platform(), *opened.log, clock);
    EXPECT_EQ(callDesktop(&desktopFeatures::handleWallpaperRefresh, d, "POST", "", c.query).status, 200);
    // Closed before reading, so the comparison sees the finished file.
    opened.close();
    auto text = platform::readFile(platform::joinPath(dir.str(), "helper.log"));
    ASSERT_TRUE(text) << c.query;
    // Skips the time stamp, which takes 20 characters in a form like "2027/01/02 21:00:00 " with
    // its trailing space. The comparison runs to the end of the file, so a second line would fail
    // it.
    EXPECT_EQ(text->substr(20), "wallpaper: refreshed (" + c.logged +
                                    "), C:\\Users\\u\\wall.jpg, screens \\\\.\\DISPLAY1 1920x1080\n")
        << c.query;
  }
}

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(Wallpaper, StatusHistoryNullWhenEmptyAndTheLastTwentyOldestFirst) {
  FakeClock clock;
  fakeDesktop fake;
  testsupport::memoryLog log;
  desktopFeatures d(fake.platform(), log, clock);
  desktopReply empty = callDesktop(&desktopFeatures::handleWallpaperStatus, d, "GET");
  // An empty history is null in the JSON, not an empty list.
  EXPECT_EQ(empty.body, R"({"screens":"\\\\.\\DISPLAY1 1920x1080","refreshes":null})" "\n");
  // 25 refreshes against a history of 20: r1 to r5 drop out and r6 becomes the oldest.
  for (int i = 1; i <= 25; i++) {
    // The last refresh has no path, no screens and a failure, to show that empty fields are left
    // out of its entry.
    fake.wall = i == 25 ? wallpaperOutcome{"", fail("Access is denied.")} : wallpaperOutcome{"C:\\w.jpg", ok()};
    if (i == 25) fake.setSignature("");
    (void)d.wallpaper("r" + std::to_string(i));
    // Moves time after each refresh, so entry n starts (n - 1) × 1.25 s after the clock's start.
    clock.advance(milliseconds(1250));
  }
  auto h = d.history();
  ASSERT_EQ(h.size(), 20u);
  EXPECT_EQ(h.front().reason, "r6");
  EXPECT_EQ(h.back().reason, "r25");
  desktopReply r = callDesktop(&desktopFeatures::handleWallpaperStatus, d, "GET");
  EXPECT_EQ(r.status, 200);
  // The first kept entry began 5 × 1.25 s after the fake clock's start (14:03:05 UTC); the last has no path
  // and no screens, only its error.
  EXPECT_NE(r.body.find(R"("refreshes":[{"at":"2026-12-20T14:03:11.25Z","reason":"r6","path":"C:\\w.jpg","screens":"\\\\.\\DISPLAY1 1920x1080"},)"),
            std::string::npos)
      << r.body;
  // r25 starts 24 × 1.25 = 30 s in, at 14:03:35; a whole second is written without a fraction.
  EXPECT_NE(r.body.find(R"({"at":"2026-12-20T14:03:35Z","reason":"r25","error":"Access is denied."}]})"), std::string::npos) << r.body;
}
#pragma GCC diagnostic pop

// The key drops the sizes and joins the names with a bare comma, so a change of resolution leaves
// it equal while an added or removed monitor alters it.
TEST(ScreenKey, DeviceNamesOnly) {
  EXPECT_EQ(screenKey(""), "");
  EXPECT_EQ(screenKey("\\\\.\\DISPLAY1 1920x1080"), "\\\\.\\DISPLAY1");
  EXPECT_EQ(screenKey("\\\\.\\DISPLAY1 1920x1080, \\\\.\\DISPLAY2 3840x2160"), "\\\\.\\DISPLAY1,\\\\.\\DISPLAY2");
}

// The watcher on the fake clock: the test moves time poll by poll and changes the monitors between polls.
class ScreenWatch : public ::testing::Test {
 protected:
  // Waiting for the first sleep matters: a test may change the monitors right after this, and
  // counts on the watcher having noted the starting ones by then.
  void SetUp() override {
    d = std::make_unique<desktopFeatures>(fake.platform(), log, clock);
    watcher = std::thread([this] { d->watchScreens(ctx); });
    ASSERT_TRUE(clock.awaitSleepers(1));
  }
  // Cancel comes before join, because the watcher loops until its context ends and nothing
  // advances the clock any more. The join also has to happen before the thread member is
  // destroyed, since destroying a joinable std::thread ends the program.
  void TearDown() override {
    cancellable.second();
    watcher.join();
  }
  // Advances to the next poll and waits until the watcher sleeps again.
  void poll() {
    // Checks that the watcher asked for exactly one poll interval, on which the times noted in the
    // tests depend.
    ASSERT_EQ(clock.nextWake() - clock.monoNow(), kScreenPoll);
    clock.advance(kScreenPoll);
    // advance has dropped the sleeper it woke: the one seen now is the watcher's next poll.
    ASSERT_TRUE(clock.awaitSleepers(1));
  }
  // Declaration order matters: d refers to fake, log and clock, so they come first and are
  // destroyed after it, and ctx is initialised from cancellable.
  fakeDesktop fake;
  testsupport::memoryLog log;
  FakeClock clock;
  std::pair<Context, CancelFunc> cancellable = withCancel(Context::background());
  Context ctx = cancellable.first;
  std::unique_ptr<desktopFeatures> d;
  std::thread watcher;
};

TEST_F(ScreenWatch, AddedMonitorRefreshesOnceAfterOneAndAHalfSeconds) {
  poll();  // 0.5 s
  fake.setSignature("\\\\.\\DISPLAY1 1920x1080, \\\\.\\DISPLAY2 2560x1440");
  poll();  // 1.0 s: change seen
  poll();  // 1.5
  poll();  // 2.0
  EXPECT_EQ(fake.refreshCount(), 0);
  poll();  // 2.5: 1.5 s after the change
  EXPECT_EQ(fake.refreshCount(), 1);
  // Three more seconds with the same monitors, twice the waiting time: the refresh must not
  // repeat.
  for (int i = 0; i < 6; i++) poll();
  EXPECT_EQ(fake.refreshCount(), 1);
  ASSERT_EQ(d->history().size(), 1u);
  EXPECT_EQ(d->history()[0].reason, "screens changed");
  EXPECT_EQ(d->history()[0].screens, "\\\\.\\DISPLAY1 1920x1080, \\\\.\\DISPLAY2 2560x1440");
}

// Each change restarts the 1.5 s wait. Changes are seen at 0.5, 1.0 and 2.0 s, so the refresh is
// due at 2.0 + 1.5 = 3.5 s; counted from the first change it would already have come at 2.0 s.
TEST_F(ScreenWatch, ABurstOfChangesLeadsToOneRefreshAfterTheLast) {
  fake.setSignature("\\\\.\\DISPLAY2 800x600");
  poll();  // 0.5: change
  fake.setSignature("\\\\.\\DISPLAY2 800x600, \\\\.\\DISPLAY3 800x600");
  poll();  // 1.0: change again
  poll();  // 1.5
  // Here a monitor only goes away. That counts as a change as well: if it did not, the wait begun
  // at 1.0 s would end at 2.5 s and the zero expected at 3.0 s would fail.
  fake.setSignature("\\\\.\\DISPLAY3 800x600");
  poll();  // 2.0: change again
  poll();  // 2.5
  poll();  // 3.0
  EXPECT_EQ(fake.refreshCount(), 0);
  poll();  // 3.5
  EXPECT_EQ(fake.refreshCount(), 1);
  for (int i = 0; i < 4; i++) poll();
  EXPECT_EQ(fake.refreshCount(), 1);
}

TEST_F(ScreenWatch, ResolutionAloneAndTheMonitorsAtStartNeverRefresh) {
  // Two seconds on the starting monitors, longer than the 1.5 s wait, show that they do not count
  // as a change themselves.
  for (int i = 0; i < 4; i++) poll();
  fake.setSignature("\\\\.\\DISPLAY1 3840x2160");
  // The device name stays the same and only the size differs; four seconds leave ample room for a
  // wrong refresh to show.
  for (int i = 0; i < 8; i++) poll();
  EXPECT_EQ(fake.refreshCount(), 0);
  EXPECT_TRUE(d->history().empty());
}

}  // namespace
}  // namespace ombrix::helper
