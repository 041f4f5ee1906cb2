#include <gtest/gtest.h>

#include "support/fake_clock.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes.h"
#include "platform/files.h"
#include "shared/boxsettings.h"
#include "shared/error_note.h"
#include "status/api.h"
#include "status/power.h"
#include "status/status.h"
#include "support/log.h"
#include "support/recorder.h"
#include "support/tempdir.h"

namespace ombrix::status {

using testsupport::FakeClock;
namespace {

namespace fs = std::filesystem;

using ombrix::testing::tempDir;

// Fake power programs that record what they were asked.
class fakePower {
 public:
  fakePower() = default;
  fakePower(const fakePower&) = delete;
  fakePower& operator=(const fakePower&) = delete;

  powerOps ops() {
    powerOps o;
    o.setStandbyTimeout = [this](const Context&, int64_t minutes) -> Status {
      standbyRuns.push_back(minutes);
      if (!standbyError.empty()) return fail(standbyError);
      return ok();
    };
    o.powerAction = [this](const Context&, const std::string& action) -> Status {
      actions.push_back(action);
      if (!actionError.empty()) return fail(actionError);
      return ok();
    };
    return o;
  }

  std::vector<int64_t> standbyRuns;
  // Empty means success. The lambda reads it at each run, so a test can make the program fail and
  // then recover.
  std::string standbyError;
  std::vector<std::string> actions;
  std::string actionError;
};

// The agent's parts the sleep rule and the endpoints reach, under the agent's names.
struct agentParts {
  agentParts(Logger& l, const fs::path& settingsPath, powerOps p)
      : log(l), settings(std::make_unique<settingsStore>(settingsPath.string())), power(std::move(p)) {}
  Logger& log;
  std::unique_ptr<settingsStore> settings;
  std::shared_ptr<statusSampler> status = std::make_shared<statusSampler>();
  powerOps power;
  int appliedStandby = -1;
  errorNote errors{log};

  void applyPower(const Context& ctx, bool linkUp) {
    status::applyPower({log, *settings, errors, appliedStandby, power}, ctx, linkUp);
  }
  std::string lastError() { return errors.last(); }
  endpointParts endpoints() { return {log, *settings, *status, power}; }
  void handleSettings(http::ResponseWriter& w, http::Request& r) { status::handleSettings(endpoints(), w, r); }
  void handlePower(http::ResponseWriter& w, http::Request& r) { status::handlePower(endpoints(), w, r); }
  void handleStatus(http::ResponseWriter& w, http::Request& r) { status::handleStatus(endpoints(), w, r); }
};

class PowerTest : public ::testing::Test {
 protected:
  PowerTest() : a(log, dir.root() / "settings.json", power.ops()) {}

  // Keeps the lines with these three prefixes, so that exact comparisons do not depend on anything
  // else that is logged.
  std::vector<std::string> powerLines() {
    std::vector<std::string> out;
    for (auto& l : log.lines())
      if (l.starts_with("power: ") || l.starts_with("error: ") || l.starts_with("settings: ")) out.push_back(l);
    return out;
  }

  // The order matters: a is built from the folder's path and the log, so it comes last, and on the
  // way out it is destroyed first and the folder last.
  tempDir dir;
  testsupport::memoryLog log;
  fakePower power;
  agentParts a;
};

// The same line serves both reasons for 0 minutes, a link that is up and a setting of 0.
constexpr const char* kSleepOff = "power: sleep off (Mac plugged in, or set to never)";

TEST_F(PowerTest, PluggedInAtStartThenUnplugged) {
  a.applyPower(Context::background(), true);
  EXPECT_EQ(power.standbyRuns, (std::vector<int64_t>{0}));
  EXPECT_EQ(powerLines(), (std::vector<std::string>{kSleepOff}));

  // Further ticks with the same state run nothing.
  a.applyPower(Context::background(), true);
  a.applyPower(Context::background(), true);
  EXPECT_EQ(power.standbyRuns.size(), 1u);

  // Nothing was stored in this test, so the 30 minutes applied next are what a store without a
  // file returns.
  a.applyPower(Context::background(), false);
  a.applyPower(Context::background(), false);
  EXPECT_EQ(power.standbyRuns, (std::vector<int64_t>{0, 30}));
  EXPECT_EQ(powerLines(), (std::vector<std::string>{kSleepOff, "power: box sleeps after 30 idle minutes while unplugged"}));
  EXPECT_EQ(a.appliedStandby, 30);
}

TEST_F(PowerTest, UnpluggedAtStartAppliesTheSetting) {
  ASSERT_TRUE(a.settings->set(120));
  a.applyPower(Context::background(), false);
  EXPECT_EQ(power.standbyRuns, (std::vector<int64_t>{120}));
  // Setting 0 while unplugged means never: the sleep-off line again.
  ASSERT_TRUE(a.settings->set(0));
  // The stored 0 differs from the applied 120, so this tick runs the program; the one after it
  // finds 0 applied and does nothing.
  a.applyPower(Context::background(), false);
  a.applyPower(Context::background(), false);
  EXPECT_EQ(power.standbyRuns, (std::vector<int64_t>{120, 0}));
  EXPECT_EQ(powerLines(),
            (std::vector<std::string>{"power: box sleeps after 120 idle minutes while unplugged", kSleepOff}));
  // Plugging in now wants 0 as well: nothing to run.
  a.applyPower(Context::background(), true);
  EXPECT_EQ(power.standbyRuns.size(), 2u);
}

TEST_F(PowerTest, FailedRunIsNotedOnceAndRetriedEveryTick) {
  power.standbyError = "powercfg: exit status 1: Invalid Parameters";
  a.applyPower(Context::background(), true);
  a.applyPower(Context::background(), true);
  a.applyPower(Context::background(), true);
  // Three ticks make three attempts but one log line, because the note does not log the same error
  // again.
  EXPECT_EQ(power.standbyRuns, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(a.appliedStandby, -1);
  EXPECT_EQ(a.lastError(), "power: powercfg: exit status 1: Invalid Parameters");
  EXPECT_EQ(powerLines(), (std::vector<std::string>{"error: power: powercfg: exit status 1: Invalid Parameters"}));

  // The fourth run succeeds and records 0, so the fifth tick has nothing to do: four runs for five
  // ticks.
  power.standbyError.clear();
  a.applyPower(Context::background(), true);
  a.applyPower(Context::background(), true);
  EXPECT_EQ(power.standbyRuns.size(), 4u);
  EXPECT_EQ(a.appliedStandby, 0);
  EXPECT_EQ(log.count(kSleepOff), 1);
}

// head, padding and tail making exactly size bytes.
std::string endingAt(size_t size, std::string_view head, std::string_view tail) {
  // size must be at least head and tail together; the subtraction is unsigned and would wrap round
  // to a huge padding.
  return std::string(head) + std::string(size - head.size() - tail.size(), 'x') + std::string(tail);
}

struct settingsCase {
  const char* name;
  std::string body;
  int status;
  // Without the line feed that ends the reply; the comparison adds it.
  std::string reply;
  // The setting after the request. It is 15, the value set beforehand, where the request must
  // change nothing.
  int64_t stored;
};

TEST_F(PowerTest, SettingsRequests) {
  // The two 400 replies differ in cause: 45 decodes but is not an allowed time, while the other
  // bodies fail in decoding. The 4096-byte limit applies to what must be read to complete the
  // value. 4096 spaces in front use it up, but 5000 spaces behind the value, or 100 bytes after
  // one that ends exactly at the limit, do no harm.
  const settingsCase cases[] = {
      {"unsupported value", R"({"unplugged_sleep_minutes": 45})", 400, R"({"error":"unsupported sleep time"})", 15},
      {"allowed value", R"({"unplugged_sleep_minutes": 120})", 200, R"({"unplugged_sleep_minutes":120})", 120},
      {"never", R"({"unplugged_sleep_minutes":0})", 200, R"({"unplugged_sleep_minutes":0})", 0},
      {"no member keeps the current value", "{}", 200, R"({"unplugged_sleep_minutes":15})", 15},
      {"null member counts as absent", R"({"unplugged_sleep_minutes":null})", 200, R"({"unplugged_sleep_minutes":15})", 15},
      {"null body", "null", 200, R"({"unplugged_sleep_minutes":15})", 15},
      {"other members are ignored", R"({"x":[1,2],"unplugged_sleep_minutes":60})", 200, R"({"unplugged_sleep_minutes":60})", 60},
      {"member name in another case", R"({"Unplugged_Sleep_Minutes":5})", 200, R"({"unplugged_sleep_minutes":5})", 5},
      {"malformed", R"({"unplugged_sleep_minutes": )", 400, R"({"error":"invalid JSON"})", 15},
      {"empty body", "", 400, R"({"error":"invalid JSON"})", 15},
      {"wrong type", R"({"unplugged_sleep_minutes":"30"})", 400, R"({"error":"invalid JSON"})", 15},
      {"not a whole number", R"({"unplugged_sleep_minutes":30.5})", 400, R"({"error":"invalid JSON"})", 15},
      {"not an object", "[30]", 400, R"({"error":"invalid JSON"})", 15},
      {"past the 4096-byte limit", R"({"unplugged_sleep_minutes":30,"pad":")" + std::string(4096, 'x') + R"("})", 400,
       R"({"error":"invalid JSON"})", 15},
      {"white space up to the limit before the value", std::string(4096, ' ') + R"({"unplugged_sleep_minutes":60})",
       400, R"({"error":"invalid JSON"})", 15},
      // One value is decoded from the body; what follows it is never looked at.
      {"other bytes after the value", R"({"unplugged_sleep_minutes":60} and then {")", 200,
       R"({"unplugged_sleep_minutes":60})", 60},
      {"a second value after the first", R"({"unplugged_sleep_minutes":5}{"unplugged_sleep_minutes":45})", 200,
       R"({"unplugged_sleep_minutes":5})", 5},
      {"null and other bytes", "null}", 200, R"({"unplugged_sleep_minutes":15})", 15},
      {"white space past the limit", R"({"unplugged_sleep_minutes":60})" + std::string(5000, ' '), 200,
       R"({"unplugged_sleep_minutes":60})", 60},
      {"a value ending at the limit, then more", endingAt(4096, R"({"unplugged_sleep_minutes":120,"pad":")", R"("})") +
       std::string(100, 'x'), 200, R"({"unplugged_sleep_minutes":120})", 120},
      {"a number and other bytes", "5 x", 400, R"({"error":"invalid JSON"})", 15},
  };
  for (const auto& tc : cases) {
    // As a chunked body, and with its length given up front.
    for (bool lengthKnown : {false, true}) {
      SCOPED_TRACE(std::string(tc.name) + (lengthKnown ? ", length known" : ", chunked"));
      // 15 is neither the default of 30 nor a value any case asks for, so a kept, a changed and a
      // reset setting can be told apart.
      ASSERT_TRUE(a.settings->set(15));
      testsupport::fakeRequest r("POST", tc.body);
      // A declared length above the limit must not be refused by itself: the body with 5000
      // trailing spaces expects 200 both ways.
      if (lengthKnown) r.req.contentLength = static_cast<int64_t>(tc.body.size());
      testsupport::responseRecorder w;
      a.handleSettings(w, r.req);
      EXPECT_EQ(w.status, tc.status);
      EXPECT_EQ(w.body, tc.reply + "\n");
      EXPECT_EQ(w.header().get("Content-Type"), "application/json");
      EXPECT_EQ(a.settings->get().UnpluggedSleepMinutes, tc.stored);
    }
  }
  // The handler only stores; the tick applies.
  EXPECT_TRUE(power.standbyRuns.empty());
}

// A body that delivers its bytes in the given pieces, then fails every further read like a caller
// that went quiet until the read timed out. Counts every read, the failed ones too.
class piecesThenStall : public http::BodyReader {
 public:
  explicit piecesThenStall(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  // Each call hands out one whole piece. A piece larger than the buffer would lose its end, so
  // that counts as a test failure.
  Result<size_t> read(char* buf, size_t n) override {
    ++reads_;
    if (next_ == pieces_.size()) return fail("read timed out");
    const std::string& p = pieces_[next_++];
    EXPECT_LE(p.size(), n);
    std::copy_n(p.data(), std::min(n, p.size()), buf);
    return std::min(n, p.size());
  }
  size_t reads() const { return reads_; }

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  size_t reads_ = 0;
};

TEST_F(PowerTest, SettingsAnswerOnceTheValueIsComplete) {
  struct testCase {
    const char* name;
    std::vector<std::string> pieces;
    int status;
    size_t reads;
  };
  const testCase cases[] = {
      {"object in one piece", {R"({"unplugged_sleep_minutes":60})"}, 200, 1},
      {"object in two pieces", {R"({"unplugged_sleep_)", R"(minutes":60}   )"}, 200, 2},
      // A number might go on, so the decoder waits for more; the stalled read is a decoding failure.
      {"a bare number", {"60"}, 400, 2},
      {"a value cut short", {R"({"unplugged_sleep_minutes":)"}, 400, 2},
  };
  // The read count shows whether the handler waited. A closing brace completes an object, so one
  // piece takes one read and two pieces take two. After 60 or an unfinished object a further read
  // is needed, and its failure gives 400 with the setting still 15.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(a.settings->set(15));
    piecesThenStall body(tc.pieces);
    testsupport::fakeRequest r("POST");
    // Attached by address, so body has to outlive the handler call, and its counter can be read
    // afterwards.
    r.req.body = &body;
    testsupport::responseRecorder w;
    a.handleSettings(w, r.req);
    EXPECT_EQ(w.status, tc.status);
    EXPECT_EQ(body.reads(), tc.reads);
    EXPECT_EQ(a.settings->get().UnpluggedSleepMinutes, tc.status == 200 ? 60 : 15);
  }
}

TEST_F(PowerTest, StoredSettingIsWrittenAndLogged) {
  testsupport::fakeRequest r("POST", R"({"unplugged_sleep_minutes": 120})");
  testsupport::responseRecorder w;
  a.handleSettings(w, r.req);
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(powerLines(), (std::vector<std::string>{"settings: unplugged sleep set to 120 minutes"}));
  settingsStore reloaded((dir.root() / "settings.json").string());
  EXPECT_EQ(reloaded.get().UnpluggedSleepMinutes, 120);

  // A refused value logs nothing.
  testsupport::fakeRequest bad("POST", R"({"unplugged_sleep_minutes": 45})");
  testsupport::responseRecorder w2;
  a.handleSettings(w2, bad.req);
  EXPECT_EQ(powerLines().size(), 1u);
}

TEST_F(PowerTest, SettingsStoreFailureIs500) {
  // The store's folder is a file: the write must fail.
  std::ofstream(dir.root() / "blocker") << "x";
  a.settings = std::make_unique<settingsStore>((dir.root() / "blocker" / "settings.json").string());
  testsupport::fakeRequest r("POST", R"({"unplugged_sleep_minutes": 60})");
  testsupport::responseRecorder w;
  a.handleSettings(w, r.req);
  EXPECT_EQ(w.status, 500);
  auto reply = json::parseObject(w.body);
  ASSERT_TRUE(reply) << w.body;
  ASSERT_EQ(reply->size(), 1u);
  ASSERT_TRUE(reply->contains("error"));
  EXPECT_FALSE(reply->at("error").as_string().empty());
  EXPECT_EQ(a.settings->get().UnpluggedSleepMinutes, 30);
  EXPECT_TRUE(powerLines().empty());
}

TEST_F(PowerTest, PowerActions) {
  struct testCase {
    std::string action;
    int status;
    std::string reply;
    std::vector<std::string> ran;
    std::vector<std::string> logged;
  };
  const testCase cases[] = {
      {"restart", 200, R"({"ok":true})", {"restart"}, {"power: restart requested by 10.77.0.2:51234"}},
      {"shutdown", 200, R"({"ok":true})", {"shutdown"}, {"power: shutdown requested by 10.77.0.2:51234"}},
      {"Restart", 400, R"({"error":"action must be restart or shutdown"})", {}, {}},
      {"SHUTDOWN", 400, R"({"error":"action must be restart or shutdown"})", {}, {}},
      {"sleep", 400, R"({"error":"action must be restart or shutdown"})", {}, {}},
      {"", 400, R"({"error":"action must be restart or shutdown"})", {}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.action);
    testsupport::memoryLog caseLog;
    agentParts b(caseLog, dir.root() / "settings.json", power.ops());
    power.actions.clear();
    testsupport::fakeRequest r("POST", "");
    r.req.pathValues["action"] = tc.action;
    testsupport::responseRecorder w;
    b.handlePower(w, r.req);
    EXPECT_EQ(w.status, tc.status);
    EXPECT_EQ(w.body, tc.reply + "\n");
    EXPECT_EQ(power.actions, tc.ran);
    EXPECT_EQ(caseLog.lines(), tc.logged);
  }
}

TEST_F(PowerTest, FailingShutdownProgramIs500WithItsText) {
  power.actionError = "exit status 1190: A system shutdown has already been scheduled.(1190)";
  testsupport::fakeRequest r("POST", "");
  r.req.pathValues["action"] = "shutdown";
  testsupport::responseRecorder w;
  a.handlePower(w, r.req);
  EXPECT_EQ(w.status, 500);
  // The text contains a parenthesis followed by a quote, which would end a plain raw string early;
  // the x delimiter prevents that.
  EXPECT_EQ(w.body, R"x({"error":"exit status 1190: A system shutdown has already been scheduled.(1190)"})x"
                    "\n");
}

TEST_F(PowerTest, StatusAnswersFromTheKeptSample) {
  testsupport::fakeRequest r("POST", "");
  r.req.method = "GET";
  testsupport::responseRecorder w;
  a.handleStatus(w, r.req);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.header().get("Content-Type"), "application/json");
  // The sampler has not run, so the numbers are 0 and the time is the zero time. gpu_percent is
  // left out altogether, which keeps "no reading" distinct from 0 percent.
  EXPECT_EQ(w.body,
            R"({"cpu_percent":0,"memory_used":0,"memory_total":0,"disk_free":0,"disk_total":0,)"
            R"("uptime_seconds":0,"sampled_at":"0001-01-01T00:00:00Z"})"
            "\n");
}

TEST_F(PowerTest, StatusServesTheSamplerTasksMeasurementWithoutMeasuring) {
  testing::fakeStatusPlatform p;
  p.mem = statusPlatformOps::memory{8192, 2048};
  p.tickMs = 90'500;
  p.counters[std::string(kGPUCounterPath)] = std::vector<double>{60, 70};
  FakeClock clock;
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([&, c = ctx] { a.status->run(c, p.ops(), clock, std::chrono::hours(1)); });
  // Once the task waits for its next beat, the first sample is stored.
  ASSERT_TRUE(clock.awaitSleepers(1));
  ASSERT_TRUE(a.status->get().SampledAt.has_value());
  int collects = p.collects;
  testsupport::fakeRequest r("POST", "");
  r.req.method = "GET";
  testsupport::responseRecorder w;
  a.handleStatus(w, r.req);
  cancel();
  t.join();
  EXPECT_EQ(p.collects, collects);
  EXPECT_EQ(w.status, 200);
  EXPECT_TRUE(w.body.starts_with(R"({"cpu_percent":0,"gpu_percent":100,"memory_used":6144,"memory_total":8192,)"
                                 R"("disk_free":0,"disk_total":0,"uptime_seconds":90,"sampled_at":")"))
      << w.body;
  EXPECT_EQ(w.body.find("0001-01-01"), std::string::npos) << w.body;
}

}  // namespace
}  // namespace ombrix::status
