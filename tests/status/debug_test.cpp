#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/timefmt.h"
#include "status/debug.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "support/recorder.h"
#include "support/tempdir.h"

namespace ombrix::status {

namespace {

namespace fs = std::filesystem;
using testsupport::FakeClock;
using testsupport::fakeRequest;
using testsupport::responseRecorder;

using ombrix::testing::tempDir;

// The capture endpoints over a fake capture: tasks are held until the test runs them.
struct captureFixture {
  testsupport::memoryLog log;
  FakeClock clock;
  captureState state;
  std::vector<std::function<void()>> tasks;
  // Asked when a held task runs, not when the start is accepted, so a test may set it any time
  // before runTasks.
  std::function<Result<std::string>()> outcome = [] { return Result<std::string>(fail("not set")); };
  struct call {
    Duration recording;
    std::vector<int> ports;
    std::optional<SteadyClock::time_point> deadline;
    // Steady-clock time of the call, kept because the context's deadline is on that clock and
    // can't be compared with the FakeClock.
    SteadyClock::time_point at;
  };
  std::vector<call> calls;

  // Each request gets new parts over the same log, clock and state, which is how a later fetch
  // sees an earlier start. The lambdas hold this, so the fixture must stay in place while tasks
  // wait.
  debugParts parts() {
    return {log, clock, state,
            [this](const Context& ctx, Duration recording, const std::vector<int>& ports) {
              calls.push_back({recording, ports, ctx.deadline(), SteadyClock::now()});
              return outcome();
            },
            [this](std::function<void()> task) { tasks.push_back(std::move(task)); },
            [] { return Result<std::array<platform::xinputState, 4>>(fail("no controllers here")); }};
  }
  responseRecorder start(const std::string& body) {
    fakeRequest r("POST", body);
    responseRecorder w;
    handleStartCapture(parts(), w, r.req);
    return w;
  }
  responseRecorder latest() {
    fakeRequest r("GET");
    responseRecorder w;
    handleLatestCapture(parts(), w, r.req);
    return w;
  }
  void runTasks() {
    // The list is emptied before the first task runs, so no task runs twice when a test calls
    // runTasks again for its next capture.
    for (auto& t : std::exchange(tasks, {})) t();
  }
  // Counts from the clock's time at the call, so take it before moving the clock if it is to match
  // the end of a capture started now.
  std::string untilAfter(int seconds) { return formatRFC3339Nano(clock.wallNow() + std::chrono::seconds(seconds)); }
};

TEST(CaptureStart, SecondsAreCheckedBeforeAnythingStarts) {
  struct startCase {
    const char* name;
    std::string body;
    int status;
  };
  // The padded row holds a valid seconds of 10 and is refused for its length alone: its 1100
  // padding characters exceed 1024 bytes. The two accepted rows are the ends of the range, 1 and
  // 300.
  const startCase cases[] = {
      {"zero", R"({"seconds": 0})", 400},
      {"over the limit", R"({"seconds": 301})", 400},
      {"negative", R"({"seconds": -5})", 400},
      {"malformed", R"({"seconds": )", 400},
      {"empty body", "", 400},
      {"no member", "{}", 400},
      {"text", R"({"seconds": "10"})", 400},
      {"fraction", R"({"seconds": 2.5})", 400},
      {"not an object", "[10]", 400},
      {"past the 1024-byte limit", R"({"pad":")" + std::string(1100, 'x') + R"(","seconds":10})", 400},
      {"the longest", R"({"seconds": 300})", 202},
      {"the shortest", R"({"seconds":1})", 202},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own state: an accepted start leaves a capture running, since its task is
    // never run here, and the next start would get 409.
    captureFixture f;
    auto w = f.start(c.body);
    EXPECT_EQ(w.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(w.body, "{\"error\":\"seconds must be 1 to 300\"}\n");
      // A refused body must leave nothing behind: a state left at running without a task to end it
      // would block later starts.
      EXPECT_TRUE(f.tasks.empty());
      EXPECT_FALSE(f.state.copy().running);
    } else {
      EXPECT_EQ(f.tasks.size(), 1u);
      EXPECT_TRUE(f.state.copy().running);
    }
  }
}

TEST(CaptureStart, SecondStartIsRefusedWithTheFirstEnd) {
  captureFixture f;
  std::string until = f.untilAfter(10);
  auto first = f.start(R"({"seconds": 10})");
  EXPECT_EQ(first.status, 202);
  EXPECT_EQ(first.body, "{\"capturing\":true,\"until\":\"" + until + "\"}\n");
  EXPECT_EQ(first.header().get("Content-Type"), "application/json");
  EXPECT_EQ(f.log.lines(), (std::vector<std::string>{
                               "debug: packet capture for 10 s (ports [48110 48098 48099 48100]) requested by 10.77.0.2:51234"}));

  // Three seconds into a 10 s capture the refusal still names the first end, not the current time
  // plus 60 s. The refused start also queues no task and writes no log line.
  f.clock.advance(std::chrono::seconds(3));
  auto second = f.start(R"({"seconds": 60})");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, "{\"error\":\"a capture is already running\",\"until\":\"" + until + "\"}\n");
  EXPECT_EQ(f.tasks.size(), 1u);
  EXPECT_EQ(f.log.lines().size(), 1u);

  auto fetch = f.latest();
  EXPECT_EQ(fetch.status, 409);
  EXPECT_EQ(fetch.body, "{\"error\":\"capture still running\",\"until\":\"" + until + "\"}\n");
}

TEST(CaptureTask, RunsTheCaptureUnderItsLimit) {
  captureFixture f;
  f.outcome = [] { return Result<std::string>(fail("pktmon stop: exit status 1: busy")); };
  ASSERT_EQ(f.start(R"({"seconds": 20})").status, 202);
  auto before = SteadyClock::now();
  f.runTasks();
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].recording, std::chrono::seconds(20));
  EXPECT_EQ(f.calls[0].ports, (std::vector<int>{48110, 48098, 48099, 48100}));
  ASSERT_TRUE(f.calls[0].deadline.has_value());
  // A 20 s recording gets a limit of 200 s in all. The limit is set after before is taken and
  // ahead of the recorded call, so the span from before is 200 s or a little more, and the span
  // from the call is 200 s or a little less; hence one lower and one upper bound.
  auto limit = *f.calls[0].deadline - before;
  EXPECT_GT(limit, std::chrono::seconds(199));
  EXPECT_LE(*f.calls[0].deadline - f.calls[0].at, std::chrono::seconds(200));
}

TEST(CaptureStates, IdleRunningFileErrorAndAgain) {
  tempDir dir;
  std::string file = (dir.root() / "capture.pcapng").string();
  std::ofstream(file, std::ios::binary) << std::string("\x0a\x0d\x0d\x0a pcapng bytes", 18);
  captureFixture f;

  auto none = f.latest();
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "{\"error\":\"no capture yet\"}\n");

  // Success: the file is served under the download name, and again on a second fetch.
  f.outcome = [&] { return Result<std::string>(file); };
  ASSERT_EQ(f.start(R"({"seconds": 5})").status, 202);
  f.runTasks();
  EXPECT_FALSE(f.state.copy().running);
  EXPECT_EQ(f.log.lines().back(), "debug: capture saved to " + file);
  for (int i = 0; i < 2; i++) {
    auto got = f.latest();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, std::string("\x0a\x0d\x0d\x0a pcapng bytes", 18));
    EXPECT_EQ(got.sentHeader.get("Content-Type"), "application/octet-stream");
    EXPECT_EQ(got.sentHeader.get("Content-Disposition"), "attachment; filename=\"ombrix-capture.pcapng\"");
    EXPECT_FALSE(got.sentHeader.get("Last-Modified").empty());
  }

  // A later failure hides the older file until the next start.
  f.outcome = [] { return Result<std::string>(fail("pktmon filter remove: exit status 5: denied")); };
  ASSERT_EQ(f.start(R"({"seconds": 5})").status, 202);
  f.runTasks();
  EXPECT_EQ(f.log.lines().back(), "debug: capture failed: pktmon filter remove: exit status 5: denied");
  auto failed = f.latest();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "{\"error\":\"pktmon filter remove: exit status 5: denied\"}\n");
  EXPECT_EQ(f.state.copy().path, file);

  // A start clears the failure; the older file is served again once that capture ends well.
  f.outcome = [&] { return Result<std::string>(file); };
  ASSERT_EQ(f.start(R"({"seconds": 5})").status, 202);
  EXPECT_TRUE(f.state.copy().err.empty());
  EXPECT_EQ(f.latest().status, 409);
  f.runTasks();
  EXPECT_EQ(f.latest().status, 200);

  // The file gone from the disk: 404 with the system's text.
  fs::remove(file);
  auto gone = f.latest();
  EXPECT_EQ(gone.status, 404);
  auto doc = json::parse(gone.body);
  ASSERT_TRUE(doc && doc->is_object()) << gone.body;
  std::string text;
  ASSERT_TRUE(json::readString(doc->get_object(), "error", text));
  EXPECT_EQ(text.rfind("open " + file + ": ", 0), 0u) << text;
}

// Records every pktmon run; the first run of an argument line in fails fails with its output.
struct fakePktmon {
  struct failure {
    std::string error;
    std::string output;
  };
  std::vector<std::string> runs;
  // Keyed by the arguments joined with single spaces and without the program: "filter remove", not
  // "pktmon.exe filter remove".
  std::map<std::string, failure> fails;
  platform::programRunner runner() {
    return [this](const Context&, const std::string& program, const std::vector<std::string>& args) {
      std::string line = program;
      for (const auto& a : args) line += " " + a;
      runs.push_back(line);
      // Cuts off the program and the space after it. This needs at least one argument: without one
      // the position lies past the end of the line and substr throws.
      std::string key = line.substr(program.size() + 1);
      if (auto it = fails.find(key); it != fails.end()) {
        // The result is built before the erase, which ends the life of the entry it reads. Because
        // an entry is used up, "stop" can fail ahead of the capture and still succeed at its end.
        platform::runResult r{it->second.output, fail(it->second.error)};
        fails.erase(it);
        return r;
      }
      return platform::runResult{"ok\r\n", ok()};
    };
  }
};

// Callers at once, with the capture task on a thread of its own: one start wins and the others get its
// end; readers during the capture are told it runs; once it ends, every reader gets its file.
TEST(CaptureStates, CallersAtOnceStartOneCaptureAndAllSeeItsFile) {
  tempDir dir;
  std::string file = (dir.root() / "capture.pcapng").string();
  std::ofstream(file, std::ios::binary) << "pcapng bytes";
  testsupport::memoryLog log;
  FakeClock clock;
  captureState state;
  std::mutex mu;
  std::condition_variable cv;
  int released = 0;  // rounds whose capture may finish
  std::vector<std::thread> tasks;
  debugParts p{log, clock, state,
               [&](const Context&, Duration, const std::vector<int>&) -> Result<std::string> {
                 std::unique_lock lock(mu);
                 int round = static_cast<int>(tasks.size());
                 cv.wait(lock, [&] { return released >= round; });
                 return file;
               },
               [&](std::function<void()> task) {
                 std::lock_guard lock(mu);
                 tasks.emplace_back(std::move(task));
               },
               [] { return Result<std::array<platform::xinputState, 4>>(fail("no controllers here")); }};
  auto latest = [&p] {
    fakeRequest r("GET");
    responseRecorder w;
    handleLatestCapture(p, w, r.req);
    return w;
  };

  constexpr int kCallers = 6;
  for (int round = 1; round <= 3; round++) {
    SCOPED_TRACE(round);
    std::atomic<int> accepted = 0, refused = 0, toldRunning = 0, other = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; i++) {
      callers.emplace_back([&] {
        fakeRequest r("POST", R"({"seconds": 5})");
        responseRecorder w;
        handleStartCapture(p, w, r.req);
        (w.status == 202 ? accepted : w.status == 409 ? refused : other)++;
        (latest().status == 409 ? toldRunning : other)++;
      });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(refused, kCallers - 1);
    EXPECT_EQ(toldRunning, kCallers);
    EXPECT_EQ(other, 0);
    {
      std::lock_guard lock(mu);
      ASSERT_EQ(static_cast<int>(tasks.size()), round);
      released = round;
    }
    cv.notify_all();
    tasks.back().join();
    std::vector<std::thread> readers;
    for (int i = 0; i < kCallers; i++)
      readers.emplace_back([&] {
        auto w = latest();
        (w.status == 200 && w.body == "pcapng bytes" ? accepted : other)++;
      });
    for (auto& t : readers) t.join();
    EXPECT_EQ(accepted, 1 + kCallers);
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(state.copy().running);
  }
}

struct pktmonFixture {
  tempDir dir;
  FakeClock clock;
  fakePktmon pktmon;
  std::string folder = (dir.root() / "debug" / "sub").string();
  std::string etl = (fs::path(folder) / "capture.etl").string();
  std::string pcapng = (fs::path(folder) / "capture.pcapng").string();

  // Runs the capture on its own thread and moves the clock past the recording once it waits.
  Result<std::string> capture(Duration recording, bool expectWait) {
    Result<std::string> out = fail("not run");
    std::thread t([&] {
      out = runPktmonCapture({pktmon.runner(), clock, folder}, Context::background(), recording, capturePorts);
    });
    // The clock is moved only after the capture sleeps on it, since time passed before the sleep
    // begins would not count towards it. Pass false when a step fails before the recording; if the
    // capture waited after all, nothing would wake it and the join would hang.
    if (expectWait) {
      EXPECT_TRUE(clock.awaitSleepers(1));
      // The capture must ask for the whole recording in one sleep, so that a single advance ends
      // it.
      EXPECT_EQ(clock.nextWake() - clock.monoNow(), recording);
      clock.advance(recording);
    }
    t.join();
    return out;
  }
};

// The runs ahead of the start line, in their order. The failure table picks entries by index, and
// 0 and 1 (stop, filter remove) serve again as the steps after the recording, so inserting a line
// here shifts those cases.
const std::vector<std::string> kSetup = {
    "pktmon.exe stop",
    "pktmon.exe filter remove",
    "pktmon.exe filter add Ombrix48110 -i 10.77.0.2 -p 48110",
    "pktmon.exe filter add Ombrix48098 -i 10.77.0.2 -p 48098",
    "pktmon.exe filter add Ombrix48099 -i 10.77.0.2 -p 48099",
    "pktmon.exe filter add Ombrix48100 -i 10.77.0.2 -p 48100",
};

// The first list is taken by value, so appending to it leaves kSetup unchanged for the next case.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Pktmon, TheWholeCaptureStepByStep) {
  pktmonFixture f;
  fs::create_directories(f.folder);
  std::ofstream(f.pcapng) << "old";
  auto out = f.capture(std::chrono::seconds(10), true);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, f.pcapng);
  // The filters are removed before the conversion, so a conversion that fails leaves none of them
  // behind.
  EXPECT_EQ(f.pktmon.runs,
            concat(kSetup, {
                               "pktmon.exe start --capture --comp nics --pkt-size 0 --file-name " + f.etl +
                                   " --file-size 1024",
                               "pktmon.exe stop",
                               "pktmon.exe filter remove",
                               "pktmon.exe etl2pcap " + f.etl + " --out " + f.pcapng,
                           }));
  // The old result was deleted before the capture began (the fake converter writes nothing).
  EXPECT_FALSE(fs::exists(f.pcapng));
}

TEST(Pktmon, FailingSteps) {
  // ETL, PCAPNG and START stand for the trace path, the result path and the whole start line.
  const std::string start = "START";
  struct stepCase {
    const char* name;
    std::string failing;  // the failing run's arguments
    bool waits;
    std::vector<std::string> runs;
    std::string error;  // empty: the capture succeeds
  };
  // Stop, filter remove and three filter adds. The failing third add is in the list too, because
  // the fake records a run before it looks for a failure; nothing may follow it.
  const std::vector<std::string> setupTo3 = {kSetup[0], kSetup[1], kSetup[2], kSetup[3], kSetup[4]};
  const stepCase cases[] = {
      {"the first stop is ignored", "stop", true,
       concat(kSetup, {start, kSetup[0], kSetup[1], "pktmon.exe etl2pcap ETL --out PCAPNG"}), ""},
      {"clearing the filters", "filter remove", false, {kSetup[0], kSetup[1]},
       "pktmon filter remove: exit status 1: denied"},
      {"the third filter, the earlier ones staying", "filter add Ombrix48099 -i 10.77.0.2 -p 48099", false, setupTo3,
       "pktmon filter add Ombrix48099 -i 10.77.0.2 -p 48099: exit status 1: denied"},
      {"starting clears the filters", "start --capture --comp nics --pkt-size 0 --file-name ETL --file-size 1024",
       false, concat(kSetup, {start, kSetup[1]}),
       "pktmon start --capture --comp nics --pkt-size 0 --file-name ETL --file-size 1024: exit status 1: denied"},
      {"converting keeps the trace", "etl2pcap ETL --out PCAPNG", true,
       concat(kSetup, {start, kSetup[0], kSetup[1], "pktmon.exe etl2pcap ETL --out PCAPNG"}),
       "pktmon etl2pcap ETL --out PCAPNG: exit status 1: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pktmonFixture f;
    auto fill = [&](std::string s) {
      if (s == "START") s = "pktmon.exe start --capture --comp nics --pkt-size 0 --file-name ETL --file-size 1024";
      // Each search begins again at the front, so a path must not contain the word it replaces, or
      // the loop would not end. Matching is case-sensitive: neither capture.etl nor the etl2pcap
      // command counts as ETL.
      for (auto [word, path] : {std::pair{std::string("PCAPNG"), f.pcapng}, std::pair{std::string("ETL"), f.etl}}) {
        for (size_t at; (at = s.find(word)) != std::string::npos;) s.replace(at, word.size(), path);
      }
      return s;
    };
    // The error keeps the output's inner text and drops the white space around it.
    f.pktmon.fails[fill(c.failing)] = {"exit status 1", "\r\n  denied \r\n"};
    auto out = f.capture(std::chrono::seconds(3), c.waits);
    std::vector<std::string> want;
    for (const auto& s : c.runs) want.push_back(fill(s));
    EXPECT_EQ(f.pktmon.runs, want);
    if (c.error.empty()) {
      EXPECT_TRUE(out);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().text(), fill(c.error));
    }
  }
}

TEST(Pktmon, MissingProgramFailsAtClearingTheFilters) {
  pktmonFixture f;
  const std::string missing = "exec: \"pktmon.exe\": executable file not found in %PATH%";
  // An entry fails one run only, so each step needs its own. The failed stop is ignored, which
  // makes clearing the filters the first step whose error ends the capture.
  f.pktmon.fails["stop"] = {missing, ""};
  f.pktmon.fails["filter remove"] = {missing, ""};
  auto out = f.capture(std::chrono::seconds(3), false);
  ASSERT_FALSE(out);
  // The text ends in a colon and a space because the output that would follow is empty.
  EXPECT_EQ(out.error().text(), "pktmon filter remove: " + missing + ": ");
  EXPECT_TRUE(fs::is_directory(f.folder));
}

TEST(DumpcapCapture, ArgumentsAndFailures) {
  tempDir dir;
  std::string folder = (dir.root() / "debug").string();
  std::vector<std::vector<std::string>> runs;
  Status result = ok();
  auto runner = [&](const Context&, const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> line{program};
    line.insert(line.end(), args.begin(), args.end());
    runs.push_back(line);
    if (result) std::ofstream(args.back()) << "pcapng";
    return platform::runResult{" Capturing on 'veth-box'\n", result};
  };
  std::string iface = "veth-box";
  toolCapture c{runner, [&] { return iface; }, folder};
  std::string filter = "host 10.77.0.2 and (port 48110 or port 48098 or port 48099 or port 48100)";
  EXPECT_EQ(captureFilter(capturePorts), filter);

  auto out = runToolCapture(c, Context::background(), std::chrono::milliseconds(2500), capturePorts);
  ASSERT_TRUE(out) << out.error().text();
  std::string pcapng = (fs::path(folder) / "capture.pcapng").string();
  EXPECT_EQ(*out, pcapng);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"dumpcap", "-q", "-n", "-i", "veth-box", "-f", filter, "-a",
                                               "duration:3", "-w", pcapng + ".part"}));
  EXPECT_TRUE(fs::exists(pcapng));
  EXPECT_FALSE(fs::exists(pcapng + ".part"));

  result = fail("exit status 1");
  out = runToolCapture(c, Context::background(), std::chrono::seconds(4), capturePorts);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "dumpcap -q -n -i veth-box -f " + filter + " -a duration:4 -w " + pcapng +
                                    ".part: exit status 1: Capturing on 'veth-box'");

  iface.clear();
  runs.clear();
  out = runToolCapture(c, Context::background(), std::chrono::seconds(4), capturePorts);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "no cable adapter to capture on");
  EXPECT_TRUE(runs.empty());
}

}  // namespace

}  // namespace ombrix::status
