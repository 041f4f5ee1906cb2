/*
 * Runs installService and uninstallService against a service manager and a machine held in memory,
 * and checks the order of their calls, their errors and how long they wait. fakeSCM::system builds
 * the serviceSystem they work on, and fakeMachine::wire adds files, event source, PowerShell and
 * warnings to it. Both write into one calls list, so the order between them can be checked as
 * well. The functions point back at these objects, which must therefore outlive the serviceSystem.
 * Waits on steppingClock take no real time. lastErrorLine and sendToFolders are also tested on
 * their own.
 */
#include "core/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/files.h"

namespace ombrix::core {
namespace {

using namespace std::chrono_literals;
using namespace platform;

// A service manager that writes down every call.
struct fakeSCM {
  // Status queries are not written down, so the expected lists do not depend on how often the code
  // polls.
  std::vector<std::string> calls;
  // Decides whether open finds the service. A successful create sets it and a successful delete
  // clears it.
  bool installed = false;
  Status connectResult;
  Status createResult;
  Status startResult;
  Status removeResult;
  Status recoveryResult;
  // Copied before createResult is looked at, so it is filled even when the create is refused.
  serviceConfig created;
  // What queryStatus answers after the start, one a call, the last repeated; none: not supported.
  std::vector<serviceStatus> states;
  // Makes the query fail although states is filled.
  bool statusFails = false;
  // The position in states. It belongs to the manager and not to the handle, so a new handle goes
  // on where the last one stopped.
  size_t queries = 0;

  // Writes "close" when it is destroyed, which makes the handle's lifetime visible in calls. The
  // tests rely on this to show that a handle is gone before the next step.
  struct handle : serviceHandle {
    fakeSCM& m;
    explicit handle(fakeSCM& s) : m(s) {}
    ~handle() override { m.calls.push_back("close"); }
    // Fails every time, so each expected list that goes on to "delete" also shows that a failed
    // stop does not end the work.
    Status stop() override {
      m.calls.push_back("stop");
      return fail("The service has not been started.");
    }
    Status remove() override {
      m.calls.push_back("delete");
      // A refused delete leaves the service installed.
      if (m.removeResult) m.installed = false;
      return m.removeResult;
    }
    // GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
    Status setRecovery(const std::vector<recoveryAction>& actions, std::chrono::seconds reset) override {
      // Puts the delays and the reset time into one entry: delays of 5, 5 and 30 with a reset of
      // 86400 become "recovery 5 5 30 reset 86400".
      std::string s = "recovery";
      for (auto& a : actions) s += " " + std::to_string(a.delay.count());
      s += " reset " + std::to_string(reset.count());
      m.calls.push_back(s);
      return m.recoveryResult;
    }
#pragma GCC diagnostic pop
    Status start() override {
      m.calls.push_back("start");
      return m.startResult;
    }
    Result<serviceStatus> queryStatus() override {
      // Without states every query fails, and the code under test then does not wait for the
      // service. Tests that are not about waiting can so leave out both the states and the clock.
      if (m.states.empty() || m.statusFails) return fail("query service status: not supported");
      // The index stops at the last element: with three states the queries read 0, 1, 2, 2 and so
      // on.
      return m.states[std::min(m.queries++, m.states.size() - 1)];
    }
  };
  // The connection, shared by the copies of its ops: disconnected when the last one goes.
  struct manager {
    fakeSCM& m;
    explicit manager(fakeSCM& s) : m(s) {}
    ~manager() { m.calls.push_back("disconnect"); }
    // A copy would write a second "disconnect" when it is destroyed.
    manager(const manager&) = delete;
    manager& operator=(const manager&) = delete;
    Result<std::unique_ptr<serviceHandle>> open(std::string_view name) {
      m.calls.push_back("open " + std::string(name));
      // installService takes this as nothing to replace and goes on to create, while
      // uninstallService turns it into "service not installed".
      if (!m.installed) return fail("The specified service does not exist as an installed service.", 1060);
      return std::unique_ptr<serviceHandle>(std::make_unique<handle>(m));
    }
    Result<std::unique_ptr<serviceHandle>> create(const serviceConfig& c) {
      m.calls.push_back("create");
      m.created = c;
      // Leaves installed as it was. During a replacement that is already false, because the old
      // service was deleted first.
      if (!m.createResult) return fail(m.createResult.error());
      m.installed = true;
      return std::unique_ptr<serviceHandle>(std::make_unique<handle>(m));
    }
  };

  // Sets no clock, so a test whose states can be read must set one itself. The default path has no
  // spaces and is therefore registered without quotes.
  serviceSystem system(std::string exe = "C:\\Ombrix\\ombrix-agent.exe") {
    serviceSystem s;
    s.connect = [this]() -> Result<serviceManagerOps> {
      calls.push_back("connect");
      if (!connectResult) return fail(connectResult.error());
      // Both functions below share this connection, so "disconnect" is written only when the last
      // copy of either is gone.
      auto conn = std::make_shared<manager>(*this);
      return serviceManagerOps{[conn](std::string_view name) { return conn->open(name); },
                               [conn](const serviceConfig& c) { return conn->create(c); }};
    };
    s.executablePath = [exe]() -> Result<std::string> { return exe; };
    // Only writes the wait down. It does not move a steppingClock, so these seconds never show in
    // the times that the tests measure.
    s.sleep = [this](std::chrono::seconds d) { calls.push_back("sleep " + std::to_string(d.count())); };
    return s;
  }
};

// open is tried first to find an older service. It fails here and yields no handle, so the only
// "close" is that of the new service. Recovery is set before the start, so it is in place when the
// service first runs.
TEST(InstallService, FreshInstallRegistersAndStarts) {
  fakeSCM m;
  ASSERT_TRUE(installService(m.system()));
  EXPECT_EQ(m.calls, (std::vector<std::string>{"connect", "open OmbrixAgent", "create",
                                               "recovery 5 5 30 reset 86400", "start", "close", "disconnect"}));
  EXPECT_EQ(m.created.name, "OmbrixAgent");
  EXPECT_EQ(m.created.displayName, "Ombrix Agent");
  EXPECT_EQ(m.created.description, "Connects this PC to a Mac over Thunderbolt for game streaming.");
  EXPECT_EQ(m.created.binaryPath, "C:\\Ombrix\\ombrix-agent.exe");
}

// The old handle is closed before the create. Windows keeps a deleted service until its last
// handle is closed, and refuses to create another of that name in the meantime.
TEST(InstallService, SecondInstallReplacesTheFirst) {
  fakeSCM m;
  m.installed = true;
  ASSERT_TRUE(installService(m.system()));
  EXPECT_EQ(m.calls, (std::vector<std::string>{"connect", "open OmbrixAgent", "stop", "sleep 2", "delete", "close",
                                               "sleep 1", "create", "recovery 5 5 30 reset 86400", "start", "close",
                                               "disconnect"}));
}

// Without quotes Windows could take the part before the first space for the program. In the second
// row \t is a real tab and not a backslash with a t, so a tab calls for quotes as well.
TEST(InstallService, PathWithSpacesIsQuoted) {
  struct {
    const char* exe;
    const char* registered;
  } cases[] = {
      {"C:\\Program Files\\Ombrix\\ombrix-agent.exe", "\"C:\\Program Files\\Ombrix\\ombrix-agent.exe\""},
      {"C:\\Tab\there\\a.exe", "\"C:\\Tab\there\\a.exe\""},
      {"C:\\Ombrix\\ombrix-agent.exe", "C:\\Ombrix\\ombrix-agent.exe"},
  };
  for (const auto& c : cases) {
    fakeSCM m;
    ASSERT_TRUE(installService(m.system(c.exe)));
    EXPECT_EQ(m.created.binaryPath, c.registered);
  }
}

// A connect or create error gets a prefix that names the step, and the connect error keeps its
// code. A start error is returned in its own words and leaves the service registered. A recovery
// error does not fail the install.
TEST(InstallService, Failures) {
  {
    fakeSCM m;
    m.connectResult = fail("Access is denied.", 5);
    auto st = installService(m.system());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "connect to service manager (run as Administrator): Access is denied.");
    EXPECT_EQ(st.error().code(), 5);
  }
  {
    fakeSCM m;
    m.installed = true;
    m.createResult = fail("The specified service has been marked for deletion.", 1072);
    auto st = installService(m.system());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "create service: The specified service has been marked for deletion.");
    EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), "delete"), 1);  // the old one is already gone
  }
  {
    fakeSCM m;
    m.startResult = fail("The service did not respond to the start or control request in a timely fashion.");
    auto st = installService(m.system());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "The service did not respond to the start or control request in a timely fashion.");
    EXPECT_TRUE(m.installed);
  }
  {
    fakeSCM m;
    m.recoveryResult = fail("ignored");
    EXPECT_TRUE(installService(m.system()));
  }
}

// Time that moves only when the code under test waits on it.
class steppingClock final : public Clock {
 public:
  TimePoint wallNow() const override { return TimePoint{}; }
  MonoTime monoNow() const override { return mono_; }
  // Jumps straight to t and never backwards, so a long wait costs nothing and still shows in
  // monoNow.
  bool sleepUntil(const Context&, MonoTime t) const override {
    mono_ = std::max(mono_, t);
    return false;
  }

 private:
  // Mutable because sleepUntil is const in Clock but has to move the time.
  mutable MonoTime mono_ = MonoTime{} + std::chrono::hours(1);
};

// The service counts as started once it has been seen running for 3 s without a break, with a
// limit of 30 s for everything. Queries are 250 ms apart: three pending answers put the first
// running one at 750 ms, and 3000 ms more give the 3750 ms of the second row. A stop ends the wait
// at once.
TEST(InstallService, SucceedsOnlyForAServiceThatKeepsRunning) {
  constexpr uint32_t pending = kServiceStartPending, running = kServiceRunning, stopped = kServiceStopped;
  // The last two numbers are the exit codes. When the first is kErrorServiceSpecific the second is
  // reported, here 1. Otherwise the first one is, as in the row with 1067.
  const serviceStatus refusedConfig{stopped, 0, 0, 0, kErrorServiceSpecific, 1};
  struct testCase {
    const char* name;
    std::vector<serviceStatus> states;
    std::string log;
    std::string wantError;  // empty: success
    std::chrono::milliseconds waited;
  };
  // Holds two failures, and the later one must be quoted, without its time stamp and its \r\n.
  const std::string log = "2027/01/02 21:00:00 agent: older start\n"
                          "2027/01/02 21:00:01 error: helper: an older failure\n"
                          "2027/01/02 21:00:02 config: api_port out of range\r\n";
  const testCase cases[] = {
      {"running at once, then for the settle time", {{running}}, "", "", 3000ms},
      {"pending first", {{pending}, {pending}, {pending}, {running}}, "", "", 3750ms},
      {"the configuration refused: the code and the log's reason",
       {{pending}, {pending}, refusedConfig},
       log,
       "the service stopped (exit code 1): config: api_port out of range",
       500ms},
      {"stopped right after running", {{running}, {running}, {stopped}}, "", "the service stopped (exit code 0)", 500ms},
      {"a system exit code", {{pending}, {stopped, 0, 0, 0, 1067, 0}}, "", "the service stopped (exit code 1067)", 250ms},
      {"a break in running starts the settle time again",
       {{running}, {running}, {pending}, {running}},
       "",
       "",
       3750ms},
      {"still starting at the limit", {{pending}}, "", "the service did not start within 30 s (state 2)", 30000ms},
      {"running at the limit after a late start",
       [&] {
         // 119 pending answers at 250 ms put the first running one at 29.75 s. The limit comes 250
         // ms later, long before the 3 s are over, and a service that is running at that moment
         // counts as started.
         std::vector<serviceStatus> v(119, {pending});
         v.push_back({running});
         return v;
       }(),
       "",
       "",
       30000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeSCM m;
    m.states = c.states;
    steppingClock clock;
    auto sys = m.system();
    sys.clock = &clock;
    // Asked for the reason when the service has stopped. With an empty log there is none, and the
    // message ends after the exit code.
    sys.lastLogError = [&] { return lastErrorLine(c.log); };
    MonoTime began = clock.monoNow();
    auto st = installService(sys);
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.wantError);
      EXPECT_TRUE(m.installed);  // the registration stays for the next try
    }
    // Compared exactly, which holds only because nothing but the code's own waits moves this
    // clock.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock.monoNow() - began), c.waited);
  }
}

TEST(InstallService, AStatusThatCannotBeReadLeavesTheStartsSuccess) {
  fakeSCM m;
  // A stopped service would fail the install if it could be seen, so success here shows that a
  // failed query is not held against the start.
  m.states = {{kServiceStopped}};
  m.statusFails = true;
  EXPECT_TRUE(installService(m.system()));
}

// Finds the last line whose text after the time stamp begins with "config: " or "error: ". The
// stamp and the line end may be missing, and ordinary lines after it do not matter. An "error: "
// further inside a line does not count, as the debug row shows.
TEST(InstallService, LastErrorLineOfTheLog) {
  struct testCase {
    std::string log;
    std::string want;
  } cases[] = {
      {"", ""},
      {"2027/01/02 21:00:00 agent: started\n", ""},
      {"2027/01/02 21:00:00 config: parse agent.json: bad\n2027/01/02 21:00:01 agent: started\n",
       "config: parse agent.json: bad"},
      {"2027/01/02 21:00:00 error: link: down\n2027/01/02 21:00:01 error: api: gone", "error: api: gone"},
      {"config: without a stamp\r\n", "config: without a stamp"},
      {"2027/01/02 21:00:00 debug: error: not a failure line\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lastErrorLine(c.log), c.want) << c.log;
}

TEST(UninstallService, StopsWaitsAndDeletes) {
  fakeSCM m;
  m.installed = true;
  ASSERT_TRUE(uninstallService(m.system()));
  EXPECT_EQ(m.calls, (std::vector<std::string>{"connect", "open OmbrixAgent", "stop", "sleep 2", "delete", "close",
                                               "disconnect"}));
  // The first run cleared installed, so the same manager no longer finds the service.
  auto again = uninstallService(m.system());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "service not installed");
}

// Unlike installService, a failed connection is returned here without a prefix.
TEST(UninstallService, ErrorsAreReturnedAsTheyAre) {
  {
    fakeSCM m;
    m.connectResult = fail("Access is denied.", 5);
    auto st = uninstallService(m.system());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "Access is denied.");
  }
  {
    fakeSCM m;
    m.installed = true;
    m.removeResult = fail("The specified service has been marked for deletion.");
    auto st = uninstallService(m.system());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "The specified service has been marked for deletion.");
  }
}

using platform::joinPath;

// Builds the expected paths with the same joinPath as the code, so the tests do not depend on the
// platform's separator. The first part is taken as it is.
std::string pathOf(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out = out.empty() ? std::string(p) : joinPath(out, p);
  return out;
}

// The machine uninstall cleans: its files, its profiles, its event source and PowerShell.
struct fakeMachine {
  // Removing a path that is not in the set succeeds as well, so a profile without the shortcut
  // causes no warning.
  std::set<std::string> files;
  std::map<std::string, std::vector<std::string>> folders;
  std::map<std::string, int> busy;  // a file that fails to go this many times (-1: always)
  std::set<std::string> refused;    // a file that cannot be removed
  bool sourceRegistered = false;
  // Answers both the registering and the removing of the event source.
  Status sourceResult;
  // The output and the status of the PowerShell run; by default it succeeds and prints nothing.
  platform::runResult firewall{"", ok()};
  std::vector<std::string> scripts;
  std::vector<std::string> warnings;
  // Null until wire sets it, and the functions made there follow it without a check.
  std::vector<std::string>* calls = nullptr;

  // Takes the list to write into, so a test passes fakeSCM::calls to get one common order. The
  // functions keep pointers to this object and to the list, so both must outlive s.
  void wire(serviceSystem& s, std::vector<std::string>& log) {
    calls = &log;
    s.registerEventSource = [this](const std::string& file) -> Status {
      calls->push_back("event source " + file);
      if (sourceResult) sourceRegistered = true;
      return sourceResult;
    };
    s.removeEventSource = [this]() -> Status {
      calls->push_back("remove event source");
      if (sourceResult) sourceRegistered = false;
      return sourceResult;
    };
    s.removeFile = [this](const std::string& path) -> Status {
      calls->push_back("remove " + path);
      // Looked at before busy, and it never changes: a refused file stays however often its
      // removal is tried.
      if (refused.contains(path)) return fail("Access is denied.", 5);
      // A count of 3 fails three times and lets the fourth try through. A count of -1 is never
      // lowered, so the file stays busy for good.
      if (auto b = busy.find(path); b != busy.end() && b->second != 0) {
        if (b->second > 0) b->second--;
        return fail("The process cannot access the file because it is being used by another process.", 32);
      }
      files.erase(path);
      return ok();
    };
    // A folder that was never set up gives an empty list. The question is not written into calls.
    s.subfolders = [this](const std::string& folder) { return folders[folder]; };
    s.powershell = [this](const Context&, std::string_view script) {
      calls->push_back("powershell");
      // Stored as a string of its own, since the view need not stay valid after the call.
      scripts.emplace_back(script);
      return firewall;
    };
    s.warn = [this](const std::string& line) { warnings.push_back(line); };
  }
};

const std::string kExe = pathOf({"C:", "Program Files", "Ombrix", "ombrix-agent.exe"});
// In the folder of kExe, because uninstallService is told only the path of the running program and
// has to find the copy from there.
const std::string kHostCopy = pathOf({"C:", "Program Files", "Ombrix", "ombrix-host.exe"});
const std::string kUsers = pathOf({"C:", "Users"});
std::string shortcutOf(const std::string& user) {
  return pathOf({kUsers, user, "AppData", "Roaming", "Microsoft", "Windows", "SendTo", "Mac (Ombrix).lnk"});
}

// The source is registered after the create and before the start, so it is there when the service
// begins to run. It gets the plain path, without the quotes that the space in it brings to the
// registered command. A refusal becomes a warning and not an error.
TEST(InstallService, RegistersTheEventSourceBeforeTheStart) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    fakeSCM m;
    fakeMachine box;
    auto sys = m.system(kExe);
    box.wire(sys, m.calls);
    if (refused) box.sourceResult = fail("Access is denied.", 5);
    ASSERT_TRUE(installService(sys));  // the service runs without its source
    EXPECT_EQ(m.calls, (std::vector<std::string>{"connect", "open OmbrixAgent", "create", "recovery 5 5 30 reset 86400",
                                                 "event source " + kExe, "start", "close", "disconnect"}));
    EXPECT_EQ(box.sourceRegistered, !refused);
    EXPECT_EQ(box.warnings, refused ? std::vector<std::string>{"warning: register event source OmbrixAgent: Access is "
                                                               "denied."}
                                    : std::vector<std::string>{});
  }
}

// The user's own folder comes first, taken from appData, followed by one for each profile next to
// userProfile. "ann" differs from "Ann" only in case and is the same folder on Windows, so it is
// not listed twice.
TEST(UninstallService, SendToFoldersOfEveryProfileOnce) {
  serviceSystem sys;
  sys.appData = pathOf({kUsers, "Ann", "AppData", "Roaming"});
  sys.userProfile = pathOf({kUsers, "Ann"});
  std::string asked;
  sys.subfolders = [&](const std::string& folder) {
    asked = folder;
    return std::vector<std::string>{pathOf({kUsers, "ann"}), pathOf({kUsers, "Bob"}), pathOf({kUsers, "Public"})};
  };
  auto sendTo = [](std::string roaming) { return pathOf({roaming, "Microsoft", "Windows", "SendTo"}); };
  EXPECT_EQ(sendToFolders(sys), (std::vector<std::string>{sendTo(sys.appData),
                                                          sendTo(pathOf({kUsers, "Bob", "AppData", "Roaming"})),
                                                          sendTo(pathOf({kUsers, "Public", "AppData", "Roaming"}))}));
  EXPECT_EQ(asked, kUsers);

  // Without these two there is neither an own folder nor a parent to search, so subfolders is not
  // even asked.
  sys.appData.clear();
  sys.userProfile.clear();
  asked.clear();
  EXPECT_TRUE(sendToFolders(sys).empty());
  EXPECT_TRUE(asked.empty());
}

// Each row starts from a complete machine and breaks part of it. A step that fails adds a warning
// and the later steps still run; only a service that cannot be deleted makes the command itself
// fail, and even then the rest is cleaned up.
TEST(UninstallService, RemovesWhatTheAgentLeftAndWarnsOfEachFailure) {
  struct testCase {
    const char* name;
    std::function<void(fakeSCM&, fakeMachine&)> setUp;
    std::string wantError;  // empty: success
    std::vector<std::string> wantWarnings;
    std::set<std::string> wantLeft;  // of the files, what is still there
    // A busy host copy is tried again: three failures take 900 ms, and the code gives up after
    // 3000 ms. The wait for the service's process to end has its own limit of 10000 ms. A refused
    // shortcut costs no time.
    std::chrono::milliseconds waited{0};
  };
  // Compared word for word. SilentlyContinue keeps a rule that does not exist from being an error,
  // so a machine without it gives no warning.
  const std::string firewallScript =
      "Get-NetFirewallRule -DisplayName 'Ombrix Host' -ErrorAction SilentlyContinue | Remove-NetFirewallRule";
  const testCase cases[] = {
      {"everything goes", [](fakeSCM&, fakeMachine&) {}, "", {}, {}},
      {"the event source stays",
       [](fakeSCM&, fakeMachine& b) { b.sourceResult = fail("Access is denied.", 5); },
       "",
       {"warning: remove event source OmbrixAgent: Access is denied."},
       {}},
      {"the host copy in use a moment",
       [](fakeSCM&, fakeMachine& b) { b.busy[kHostCopy] = 3; },
       "",
       {},
       {},
       900ms},
      {"the host copy in use throughout",
       [](fakeSCM&, fakeMachine& b) { b.busy[kHostCopy] = -1; },
       "",
       {"warning: remove " + kHostCopy +
        ": The process cannot access the file because it is being used by another process."},
       {kHostCopy},
       3000ms},
      {"one shortcut refused",
       [](fakeSCM&, fakeMachine& b) { b.refused.insert(shortcutOf("Bob")); },
       "",
       {"warning: remove " + shortcutOf("Bob") + ": Access is denied."},
       {shortcutOf("Bob")}},
      {"no PowerShell",
       [](fakeSCM&, fakeMachine& b) {
         // With no output the warning ends after the error. In the next row the output is added in
         // parentheses, with the spaces and line end around it cut off.
         b.firewall = {"", fail("exec: \"powershell.exe\": executable file not found in %PATH%")};
       },
       "",
       {"warning: remove firewall rule \"Ombrix Host\": exec: \"powershell.exe\": executable file not found in "
        "%PATH%"},
       {}},
      {"the firewall cmdlet fails",
       [](fakeSCM&, fakeMachine& b) { b.firewall = {"  Access denied\r\n", fail("exit status 1")}; },
       "",
       {"warning: remove firewall rule \"Ombrix Host\": exit status 1 (Access denied)"},
       {}},
      {"every step fails, the service goes",
       [](fakeSCM&, fakeMachine& b) {
         // Four failures at once show that the warnings come in the order of the steps: event
         // source, host copy, shortcuts, firewall. Bob's shortcut still goes although Ann's stays.
         b.sourceResult = fail("Access is denied.", 5);
         b.busy[kHostCopy] = -1;
         b.refused.insert(shortcutOf("Ann"));
         b.firewall = {"", fail("exit status 1")};
       },
       "",
       {"warning: remove event source OmbrixAgent: Access is denied.",
        "warning: remove " + kHostCopy +
            ": The process cannot access the file because it is being used by another process.",
        "warning: remove " + shortcutOf("Ann") + ": Access is denied.",
        "warning: remove firewall rule \"Ombrix Host\": exit status 1"},
       {kHostCopy, shortcutOf("Ann")},
       3000ms},
      {"the service stays: the rest still goes, the command fails",
       [](fakeSCM& m, fakeMachine&) { m.removeResult = fail("The specified service has been marked for deletion."); },
       "The specified service has been marked for deletion.",
       {},
       {}},
      {"the service's process ends after a while: the host copy goes after it",
       [](fakeSCM& m, fakeMachine&) { m.states = {{kServiceStopPending}, {kServiceStopPending}, {kServiceStopped}}; },
       "",
       {},
       {},
       500ms},
      {"the service's process does not end: the wait has a limit",
       [](fakeSCM& m, fakeMachine&) { m.states = {{kServiceStopPending}}; },
       "",
       {},
       {},
       10000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeSCM m;
    m.installed = true;
    fakeMachine box;
    box.sourceRegistered = true;
    box.files = {kHostCopy, shortcutOf("Ann"), shortcutOf("Bob")};
    box.folders[kUsers] = {pathOf({kUsers, "Ann"}), pathOf({kUsers, "Bob"})};
    // Runs after the defaults are filled in, so a row changes only what it is about.
    c.setUp(m, box);
    steppingClock clock;
    auto sys = m.system(kExe);
    sys.clock = &clock;
    sys.appData = pathOf({kUsers, "Ann", "AppData", "Roaming"});
    sys.userProfile = pathOf({kUsers, "Ann"});
    box.wire(sys, m.calls);
    MonoTime began = clock.monoNow();
    auto st = uninstallService(sys);
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.wantError);
    }
    EXPECT_EQ(box.warnings, c.wantWarnings);
    EXPECT_EQ(box.files, c.wantLeft);
    // PowerShell must run exactly once in every row, whatever failed before it.
    EXPECT_EQ(box.scripts, std::vector<std::string>{firewallScript});
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock.monoNow() - began), c.waited);
    // The service first, and gone from the service manager before anything else is touched.
    auto disconnect = std::find(m.calls.begin(), m.calls.end(), "disconnect");
    // Must hold before the iterator is used as the end of a range below.
    ASSERT_NE(disconnect, m.calls.end());
    EXPECT_EQ(std::vector<std::string>(m.calls.begin(), disconnect),
              (std::vector<std::string>{"connect", "open OmbrixAgent", "stop", "sleep 2", "delete", "close"}));
    // Makes sure that the two entries read after "disconnect" exist.
    ASSERT_GE(m.calls.end() - disconnect, 3);
    EXPECT_EQ(*(disconnect + 1), "remove event source");
    EXPECT_EQ(*(disconnect + 2), "remove " + kHostCopy);
    EXPECT_EQ(m.calls.back(), "powershell");
  }
}

// Covers a refused connection and, with connects true, a manager that does not know the service.
// Both end before the cleaning, so the files of an agent that was not uninstalled stay.
TEST(UninstallService, NothingElseIsTouchedWithoutTheService) {
  for (bool connects : {false, true}) {
    fakeSCM m;
    if (!connects) m.connectResult = fail("Access is denied.", 5);
    fakeMachine box;
    box.files = {kHostCopy};
    auto sys = m.system(kExe);
    box.wire(sys, m.calls);
    ASSERT_FALSE(uninstallService(sys));
    EXPECT_EQ(box.files, std::set<std::string>{kHostCopy});
    EXPECT_TRUE(box.scripts.empty());
    EXPECT_TRUE(box.warnings.empty());
    EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), "remove event source"), 0);
  }
}

// Both functions refuse before they connect, which the empty calls list shows.
TEST(InstallService, UnsupportedSystemSaysSo) {
  fakeSCM m;
  auto sys = m.system();
  sys.supported = false;
  EXPECT_EQ(installService(sys).error().text(), "services are Windows-only");
  EXPECT_EQ(uninstallService(sys).error().text(), "services are Windows-only");
  EXPECT_TRUE(m.calls.empty());
}

}  // namespace
}  // namespace ombrix::core
