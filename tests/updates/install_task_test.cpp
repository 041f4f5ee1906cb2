#include "updates/install_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/tempdir.h"
#include "platform/files.h"
#include "support/log.h"

namespace ombrix::updates {
namespace {

using testing::tempDir;
using testsupport::memoryLog;

const release kAgent{"0.11.0", "https://updates.example/agent.exe", "ab12"};
const release kHost{"0.11.1", "https://updates.example/host.exe", "CD34"};
// The empty checksum is deliberate test data: the success test installs this release without one,
// while the agent and the host are refused when theirs is empty.
const release kGamepad{"1.22.0", "https://github.com/nefarius/ViGEmBus/releases/download/v1.22.0/x.exe", ""};

// An install over fakes: every status change is kept in order.
struct installRig {
  tempDir dir;
  memoryLog log;
  std::mutex mu;
  updateStatus status;
  std::vector<updateStatus> rows;
  // Each rig has its own copy, so a case can reset a release or clear a checksum without changing
  // the shared constants.
  latestReleases latest{kAgent, kHost, kGamepad, "", {}};
  int checks = 0, cleared = 0, spawned = 0;
  std::vector<std::string> downloads;  // "url -> dest weight"
  // When set, the matching fake still records its call first and then fails with this error.
  std::optional<Error> downloadFails, placeFails;
  std::vector<std::string> placed;     // "component file version"
  // Taken from the context handed to the download; stays empty if no download was reached.
  std::optional<SteadyClock::time_point> deadline;
  installDeps deps;

  installRig() {
    deps.log = &log;
    deps.updateFeed = "https://updates.example/feed.json";
    deps.downloadDir = dir.file("data/update");
    deps.forcedCheck = [this](const Context&) {
      checks++;
      return latest;
    };
    deps.download = [this](const Context& ctx, const release& r, const std::string& dest, double weight) -> Status {
      deadline = ctx.deadline();
      downloads.push_back(r.URL + " -> " + dest + " " + std::to_string(weight));
      if (downloadFails) return fail(*downloadFails);
      std::ofstream(dest) << "downloaded";
      return ok();
    };
    // Keeps a row only when the change altered something, so a callback that looks at the status
    // and leaves it alone adds nothing to rows. The mutex is held while the callback runs.
    deps.setStatus = [this](const std::function<void(updateStatus&)>& change) {
      std::lock_guard lock(mu);
      updateStatus before = status;
      change(status);
      if (!(status == before)) rows.push_back(status);
    };
    deps.clearLatest = [this] { cleared++; };
    deps.putInPlace = [this](const Context&, const componentInfo& c, const std::string& file,
                             const std::string& version) -> Status {
      placed.push_back(std::string(c.name) + " " + file + " " + version);
      if (placeFails) return fail(*placeFails);
      return ok();
    };
    // Since the task calls setStatus itself, start must call spawn after its own setStatus has
    // returned; spawning from inside the change callback would lock the same mutex twice on one
    // thread.
    deps.spawn = [this](std::function<void()> task) {
      spawned++;
      task();  // at once, on this thread
    };
  }
  std::string file(const char* name) const { return platform::joinPath(dir.file("data/update"), name); }
};

// Arguments follow the field order of updateStatus. A progress of -1 marks rows that have no
// progress to show, such as checking and failed.
updateStatus row(std::string state, std::string component, std::string message, double progress,
                 std::string version) {
  return {std::move(state), std::move(component), std::move(message), progress, std::move(version)};
}

TEST(InstallTask, TheStatusRowsOfASuccessfulInstallInOrder) {
  struct aCase {
    std::string component;
    std::string display;
    // A reference to one of the constants above, which outlive the case table.
    const release& rel;
    const char* file;
    std::string done;
  };
  for (const aCase& c : std::vector<aCase>{
           {"agent", "box software", kAgent, "ombrix-agent.exe", "The box software is restarting with version 0.11.0."},
           {"host", "Ombrix streamer", kHost, "ombrix-host.exe", "Installed version 0.11.1."},
           {"gamepad", "controller driver", kGamepad, "ViGEmBus-setup.exe", "Installed version 1.22.0."},
       }) {
    SCOPED_TRACE(c.component);
    installRig r;
    // Starts from an old failure to prove that the first new row wipes it: the version goes from
    // "0.9" to empty and the component is replaced.
    r.status = row("failed", "host", "an earlier failure", -1, "0.9");
    ASSERT_TRUE(start(r.deps, c.component));
    const std::string& v = c.rel.Version;
    // The download row starts at 0 and the install row at 0.85. The version is empty until the
    // check has named a release, and then stays through to the last row.
    EXPECT_EQ(r.rows, (std::vector<updateStatus>{
                          row("running", c.component, "Checking for the newest version...", -1, ""),
                          row("running", c.component, "Downloading the " + c.display + " " + v + "...", 0, v),
                          row("running", c.component, "Installing the " + c.display + " " + v + "...", 0.85, v),
                          row("done", c.component, c.done, 1, v),
                      }));
    EXPECT_EQ(r.checks, 1);
    // std::to_string prints six decimals, so the weight 0.8 appears as 0.800000.
    EXPECT_EQ(r.downloads, std::vector<std::string>{c.rel.URL + " -> " + r.file(c.file) + " 0.800000"});
    EXPECT_EQ(r.placed, std::vector<std::string>{c.component + " " + r.file(c.file) + " " + v});
    EXPECT_EQ(r.log.lines(), std::vector<std::string>{"update " + c.component + ": installed " + v});
    EXPECT_EQ(r.cleared, 1);
    ASSERT_TRUE(r.deadline);
    // The time left has shrunk a little since the task set its limit, so it is compared with a
    // range: a test that took 2 seconds sees about 44 minutes 58 seconds, which passes.
    auto left = *r.deadline - SteadyClock::now();
    EXPECT_GT(left, std::chrono::minutes(44));
    EXPECT_LE(left, std::chrono::minutes(45));
  }
}

TEST(InstallTask, FailuresEndInTheFailedRowWithTheirText) {
  struct aCase {
    const char* name;
    std::string component;
    std::function<void(installRig&)> setUp;
    std::string message;
    std::string version;  // unchanged from the download row, or still empty
    bool downloaded;
  };
  for (const aCase& c : std::vector<aCase>{
           {"no feed", "agent", [](installRig& r) { r.deps.updateFeed.clear(); },
            "this box has no update address yet; run the newest box setup once", "", false},
           {"agent without checksum", "agent", [](installRig& r) { r.latest.Agent->SHA256.clear(); },
            "the agent download has no checksum", "", false},
           {"host without checksum", "host", [](installRig& r) { r.latest.Host->SHA256.clear(); },
            "the streamer download has no checksum", "", false},
           {"no host release", "host",
            [](installRig& r) {
              r.latest.Host.reset();
              r.latest.Errors = {"feed: https://updates.example/feed.json answered 404", "gamepad: offline"};
            },
            "could not find the newest Ombrix streamer: feed: https://updates.example/feed.json answered 404; "
            "gamepad: offline",
            "", false},
           {"a host version that cannot name a file", "host", [](installRig& r) { r.latest.Host->Version = "../../agent"; },
            "the streamer version \"../../agent\" cannot name a file", "", false},
           {"no host release, no errors", "host", [](installRig& r) { r.latest.Host.reset(); },
            "could not find the newest Ombrix streamer: ", "", false},
           {"no agent release", "agent", [](installRig& r) { r.latest.Agent.reset(); },
            "could not find the newest box software: ", "", false},
           {"download", "host",
            [](installRig& r) { r.downloadFails = Error("the download did not pass its integrity check"); },
            "download failed: the download did not pass its integrity check", "0.11.1", true},
           {"a download address with a password", "host",
            [](installRig& r) { r.downloadFails = Error("Get \"https://ann:s3cr3t@dl.example/h.exe\": refused"); },
            "download failed: Get \"https://(hidden)@dl.example/h.exe\": refused", "0.11.1", true},
           {"putting in place", "agent",
            [](installRig& r) { r.placeFails = Error("could not put the new program in place: disk full"); },
            "could not put the new program in place: disk full", "0.11.0", true},
       }) {
    SCOPED_TRACE(c.name);
    installRig r;
    c.setUp(r);
    ASSERT_TRUE(start(r.deps, c.component));
    ASSERT_FALSE(r.rows.empty());
    EXPECT_EQ(r.rows.back(), row("failed", c.component, c.message, -1, c.version));
    EXPECT_EQ(r.downloads.size(), c.downloaded ? 1u : 0u);
    EXPECT_EQ(r.log.lines(), std::vector<std::string>{"update " + c.component + ": failed: " + c.message});
    EXPECT_EQ(r.cleared, 0);
  }
}

TEST(InstallTask, ARefusedInstallLeavesNothingInTheDownloadFolder) {
  for (const char* component : {"agent", "host", "gamepad"}) {
    SCOPED_TRACE(component);
    installRig r;
    r.placeFails = Error("refused");
    std::filesystem::create_directories(r.dir.file("data/update"));
    std::string name(findComponent(component)->downloadFile);
    std::ofstream(r.file(name.c_str()) + ".part") << "an earlier try";
    ASSERT_TRUE(start(r.deps, component));
    ASSERT_EQ(r.placed.size(), 1u);
    EXPECT_EQ(r.rows.back().State, "failed");
    EXPECT_EQ(r.rows.back().Message, "refused");
    EXPECT_TRUE(std::filesystem::is_empty(r.dir.file("data/update")));
  }
}

TEST(InstallTask, ADownloadFolderThatCannotBeMadeFailsBeforeDownloading) {
  installRig r;
  // A plain file named "data" makes it impossible to create "data/update". The folder is made
  // inside the task, so start still succeeds and the failure appears in the status.
  std::ofstream(r.dir.file("data")) << "a file where the folder goes";
  ASSERT_TRUE(start(r.deps, "host"));
  EXPECT_EQ(r.rows.back().State, "failed");
  // Only the start of the message is fixed; the rest of the text is left open.
  EXPECT_TRUE(r.rows.back().Message.starts_with("mkdir ")) << r.rows.back().Message;
  EXPECT_TRUE(r.downloads.empty());
}

TEST(StartInstall, RefusesUnknownComponentsAndASecondInstallWithoutTouchingTheStatus) {
  struct aCase {
    std::string component;
    updateStatus before;
    std::string want;
  };
  updateStatus idle;
  updateStatus running = row("running", "host", "Downloading the Ombrix streamer 0.11.1...", 0.4, "0.11.1");
  // Names must match exactly: a capital letter, a trailing space or a newline is enough for a
  // refusal, and the message quotes the name with the newline escaped. The last two cases use
  // valid names, one of them different from the running component.
  for (const aCase& c : std::vector<aCase>{
           {"", idle, "unknown component \"\""},
           {"Agent", idle, "unknown component \"Agent\""},
           {"agent ", idle, "unknown component \"agent \""},
           {"vigem\n", idle, "unknown component \"vigem\\n\""},
           {"agent", running, "an update is already running"},
           {"gamepad", running, "an update is already running"},
       }) {
    SCOPED_TRACE(c.component);
    installRig r;
    r.status = c.before;
    auto st = start(r.deps, c.component);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.want);
    EXPECT_EQ(r.status, c.before);
    EXPECT_EQ(r.spawned, 0);
    EXPECT_EQ(r.checks, 0);
  }
}

TEST(StartInstall, OnlyOneOfManyConcurrentStartsIsAccepted) {
  installRig r;
  std::vector<std::function<void()>> tasks;
  // Stores the task without running it, so the winner's status stays "running" while the other
  // threads try. Running it here would finish the install and let a later caller in as well. The
  // lock is needed because spawn may be called from several threads.
  r.deps.spawn = [&](std::function<void()> t) {
    std::lock_guard lock(r.mu);
    tasks.push_back(std::move(t));
  };
  std::atomic<int> accepted{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; i++)
    callers.emplace_back([&] {
      // One winner out of eight requires that start checks for a running install and claims the
      // status under a single hold of the lock; with two separate steps, two callers could both
      // see it idle.
      if (start(r.deps, "gamepad")) accepted++;
    });
  // After the joins no other thread touches tasks, so its size is read without the lock.
  for (auto& t : callers) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(tasks.size(), 1u);
}

}  // namespace
}  // namespace ombrix::updates
