#include "host/sunshine.h"

#include <gtest/gtest.h>

#include <map>

#include "support/log.h"

namespace ombrix::host {
namespace {

using testsupport::memoryLog;

TEST(Sunshine, IsFoundByTheBeginningOfItsDisplayNameInAnyCase) {
  for (const char* name : {"Sunshine", "SUNSHINE", "sunShine 0.23.1", "Sunshine Streaming Host"})
    EXPECT_TRUE(isSunshine(name)) << name;
  for (const char* name : {"", "Sun", "Old Sunshine", " Sunshine", "Moonlight", "LizardByte Sunshine"})
    EXPECT_FALSE(isSunshine(name)) << name;
}

// A key in braces is taken as the product code and wins over the uninstall string. Otherwise an
// msiexec string yields the code from its opening brace to the closing one, or to the end when
// that is missing, and no command without a brace. For other strings the program is the quoted
// part, or the text through .exe in any case; its own arguments are dropped, so /S /D=x becomes
// just /S.
TEST(Sunshine, TheCommandForEachShapeOfEntry) {
  using cmd = std::optional<uninstallCommand>;
  // The switch is /x even when the entry says /I, so the product is removed and not installed or
  // changed; /qn shows no window and /norestart holds back a reboot.
  auto msi = [](std::string code) { return cmd(uninstallCommand{"msiexec.exe", {"/x", code, "/qn", "/norestart"}}); };
  auto exe = [](std::string program) { return cmd(uninstallCommand{program, {"/S"}}); };
  struct aCase {
    entry e;
    cmd want;
  };
  for (const aCase& c : std::vector<aCase>{
           {{"{1A2B-3C}", "Sunshine", "\"C:\\Sunshine\\uninstall.exe\" /S"}, msi("{1A2B-3C}")},
           {{"{1A2B-3C}", "Sunshine", ""}, msi("{1A2B-3C}")},
           {{"Sunshine", "Sunshine", "\"C:\\Program Files\\Sunshine\\uninstall.exe\" /S /D=x"},
            exe("C:\\Program Files\\Sunshine\\uninstall.exe")},
           {{"Sunshine", "Sunshine", "C:\\Sunshine\\Uninstall.EXE --quiet"}, exe("C:\\Sunshine\\Uninstall.EXE")},
           {{"Sunshine", "Sunshine", "\"C:\\Sunshine\\remove.bat\""}, exe("C:\\Sunshine\\remove.bat")},
           {{"Sunshine", "Sunshine", ".exe"}, exe(".exe")},
           {{"Sunshine", "Sunshine", ""}, std::nullopt},
           {{"Sunshine", "Sunshine", "MsiExec.exe /X{9F1E-77}"}, msi("{9F1E-77}")},
           {{"Sunshine", "Sunshine", "msiexec /I{9F1E-77 /quiet"}, msi("{9F1E-77 /quiet")},
           {{"Sunshine", "Sunshine", "msiexec /x sunshine.msi"}, std::nullopt},
       }) {
    SCOPED_TRACE(c.e.key + " " + c.e.uninstall);
    EXPECT_EQ(uninstallCommandFor(c.e), c.want);
  }
}

// The uninstall registry as lists of subkeys with their values; a key without values cannot be opened.
struct fakeRegistry {
  // The vector keeps the subkeys in the order the test wrote them, which is how the reader lists
  // them; a map would sort them.
  std::map<std::string, std::vector<std::pair<std::string, std::optional<std::map<std::string, std::string>>>>>
      locations;
  // The functions hold this object's address, so it must outlive the reader. They look at
  // locations only when called.
  registryReader reader() {
    // Gives null both for a path that is not there and for a key marked as unopenable, so the
    // reader reports the two alike.
    auto find = [this](const std::string& path) -> const std::map<std::string, std::string>* {
      for (auto& [loc, keys] : locations)
        for (auto& [key, values] : keys)
          if (path == loc + "\\" + key) return values ? &*values : nullptr;
      return nullptr;
    };
    return {[this](const std::string& path) -> Result<std::vector<std::string>> {
              auto it = locations.find(path);
              if (it == locations.end()) return fail("open registry key: not found", 2);
              std::vector<std::string> out;
              for (auto& kv : it->second) out.push_back(kv.first);
              return out;
            },
            [find](const std::string& path) { return find(path) != nullptr; },
            [find](const std::string& path, const std::string& name) -> Result<std::string> {
              auto* values = find(path);
              if (!values || !values->contains(name)) return fail("read registry value: not found", 2);
              return values->at(name);
            }};
  }
};

platform::runResult exited(int code, std::string output = "") {
  platform::runResult r;
  r.output = std::move(output);
  if (code != 0) r.status = fail("exit status " + std::to_string(code), code, errorKind::exitStatus);
  return r;
}

struct removalRig {
  fakeRegistry reg;
  memoryLog log;
  std::vector<std::string> events;
  std::vector<platform::runResult> results;  // one per uninstall, in order
  platform::runResult firewall;
  std::vector<SteadyClock::duration> deadlines;
  // The functions capture the rig, so it must stay in place while they are in use. The list
  // follows the field order of sunshineOps: registry, service stop, program run, PowerShell
  // script.
  sunshineOps ops() {
    return {reg.reader(),
            [this](const Context&, std::string_view name) -> Status {
              events.push_back("stop " + std::string(name));
              // The stop reports an unknown service every time, so the tests that remove something
              // also show that removal goes on after a failed stop.
              return fail("The specified service does not exist as an installed service.", 1060);
            },
            [this](const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
              std::string e = "run " + program;
              for (const auto& a : args) e += " " + a;
              events.push_back(e);
              // Needs a context that has a deadline. The time left is taken at the call, so it is
              // a little below the limit that was set.
              deadlines.push_back(*ctx.deadline() - SteadyClock::now());
              auto r = results.empty() ? exited(0) : results.front();
              if (!results.empty()) results.erase(results.begin());
              return r;
            },
            [this](const Context& ctx, std::string_view script) {
              events.push_back("powershell " + std::string(script));
              deadlines.push_back(*ctx.deadline() - SteadyClock::now());
              return firewall;
            }};
  }
};

std::map<std::string, std::string> values(std::string name, std::string uninstall) {
  return {{"DisplayName", std::move(name)}, {"UninstallString", std::move(uninstall)}};
}

TEST(RemoveSunshine, WithoutSunshineNothingIsTouchedOrLogged) {
  for (bool withOthers : {false, true}) {
    removalRig r;
    // The entries cover another name, Sunshine not at the start of the name, and a key that cannot
    // be opened; none may cause even a service stop or the firewall script.
    if (withOthers)
      r.reg.locations[std::string(kUninstallNative)] = {
          {"Moonlight", values("Moonlight", "C:\\m\\uninstall.exe")},
          {"Tools", values("Tools for Sunshine", "C:\\t\\uninstall.exe")},
          {"Broken", std::nullopt}};
    removeSunshineOnce(Context::background(), r.log, r.ops());
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(r.log.lines().empty());
  }
}

TEST(RemoveSunshine, BothViewsInTurnNativeFirstThenTheFirewallRule) {
  // The service is stopped once for both entries, before the first run. The entry without an
  // uninstall string leaves no event or log line, and the failure of the second uninstall does not
  // keep the firewall script from running.
  removalRig r;
  r.reg.locations[std::string(kUninstallNative)] = {
      {"Moonlight", values("Moonlight", "C:\\m\\uninstall.exe")},
      {"Unreadable", std::nullopt},
      {"Sunshine", values("Sunshine", "\"C:\\Program Files\\Sunshine\\uninstall.exe\" /S")},
      {"NoWay", values("Sunshine helper", "")},
  };
  r.reg.locations[std::string(kUninstall32)] = {
      {"{A1B2}", std::map<std::string, std::string>{{"DisplayName", "SUNSHINE (x86)"}}},
  };
  // Used in order: 3010 goes to the native entry and 1603 to the 32-bit one, whose output is
  // logged without its outer spaces and line end.
  r.results = {exited(3010), exited(1603, "  Another installation is in progress.\r\n")};
  r.firewall = exited(0);
  removeSunshineOnce(Context::background(), r.log, r.ops());
  EXPECT_EQ(r.events, (std::vector<std::string>{
                          "stop SunshineService",
                          "run C:\\Program Files\\Sunshine\\uninstall.exe /S",
                          "run msiexec.exe /x {A1B2} /qn /norestart",
                          "powershell " + std::string(kSunshineFirewallScript),
                      }));
  EXPECT_EQ(r.log.lines(), (std::vector<std::string>{
                               "sunshine: uninstalling Sunshine (Ombrix Host replaces it)",
                               "sunshine: uninstalled",
                               "sunshine: uninstalling SUNSHINE (x86) (Ombrix Host replaces it)",
                               "sunshine: uninstall failed: exit status 1603 Another installation is in progress.",
                               "sunshine: firewall rule removed",
                           }));
  ASSERT_EQ(r.deadlines.size(), 3u);
  // Five minutes for each uninstall and thirty seconds for the script; the lower bounds leave room
  // for a slow test machine.
  for (size_t i = 0; i < 2; i++) {
    EXPECT_GT(r.deadlines[i], std::chrono::seconds(290));
    EXPECT_LE(r.deadlines[i], std::chrono::minutes(5));
  }
  EXPECT_GT(r.deadlines[2], std::chrono::seconds(25));
  EXPECT_LE(r.deadlines[2], std::chrono::seconds(30));
}

TEST(RemoveSunshine, SuccessCodesAndFailuresOfTheUninstaller) {
  struct aCase {
    platform::runResult run;
    std::string line;
  };
  // 3010 and 1641 are the Windows Installer's codes for success with a restart needed or begun. A
  // failure line is the error text, a space and the output, so with empty output it ends in a
  // space.
  for (const aCase& c : std::vector<aCase>{
           {exited(0), "sunshine: uninstalled"},
           {exited(3010), "sunshine: uninstalled"},
           {exited(1641), "sunshine: uninstalled"},
           {exited(2, "no"), "sunshine: uninstall failed: exit status 2 no"},
           {{"", fail("fork/exec C:\\s\\u.exe: The system cannot find the file specified.", 2)},
            "sunshine: uninstall failed: fork/exec C:\\s\\u.exe: The system cannot find the file specified. "},
           {{"", fail("context deadline exceeded")}, "sunshine: uninstall failed: context deadline exceeded "},
       }) {
    SCOPED_TRACE(c.line);
    removalRig r;
    r.reg.locations[std::string(kUninstall32)] = {{"Sunshine", values("Sunshine", "C:\\s\\u.exe")}};
    r.results = {c.run};
    r.firewall = exited(1, "Remove-NetFirewallRule : not recognized");
    removeSunshineOnce(Context::background(), r.log, r.ops());
    // A failing firewall script says nothing.
    EXPECT_EQ(r.log.lines(),
              (std::vector<std::string>{"sunshine: uninstalling Sunshine (Ombrix Host replaces it)", c.line}));
  }
}

// Plays back the prepared states, one per query. The object is handed over to the code under test
// and may be gone when the call returns, so the counters are static and the test resets them.
class fakeService : public platform::serviceHandle {
 public:
  fakeService(std::optional<Error> stopFails, std::vector<Result<uint32_t>> states)
      : stopFails_(std::move(stopFails)), states_(std::move(states)) {}
  Status stop() override {
    stops++;
    if (stopFails_) return fail(*stopFails_);
    return ok();
  }
  Status remove() override { return ok(); }
  Status start() override {
    starts++;
    return ok();
  }
  Status setRecovery(const std::vector<platform::recoveryAction>&, std::chrono::seconds) override { return ok(); }
  Result<uint32_t> queryState() override {
    queries++;
    // Once the states are used up the service stays pending, so an empty list means one that never
    // stops.
    if (states_.empty()) return platform::kServiceStopPending;
    auto s = states_.front();
    states_.erase(states_.begin());
    return s;
  }
  static inline int stops = 0, starts = 0, queries = 0;

 private:
  std::optional<Error> stopFails_;
  std::vector<Result<uint32_t>> states_;
};

// A clock whose waits pass at once, counted.
class instantClock final : public Clock {
 public:
  TimePoint wallNow() const override { return TimePoint{}; }
  MonoTime monoNow() const override { return now; }
  // True means cancelled, and then neither now nor waits changes. Otherwise a wait from 0 s to 1 s
  // records 1 s and moves now to its end, with no real time spent.
  bool sleepUntil(const Context& ctx, MonoTime t) const override {
    if (ctx.cancelled()) return true;
    waits.push_back(t - now);
    now = t;
    return false;
  }
  mutable MonoTime now{};
  mutable std::vector<Duration> waits;
};

struct serviceCase {
  const char* name;
  bool managerFails = false;
  bool serviceMissing = false;
  std::optional<Error> stopFails;
  std::vector<Result<uint32_t>> states;
  std::string want;  // empty: success
  int queries = 0;
  bool agentStopping = false;  // the context has ended
};

TEST(ControlService, StopsAndWaitsUpToThirtySeconds) {
  using platform::kServiceRunning;
  using platform::kServiceStopped;
  using platform::kServiceStopPending;
  for (const serviceCase& c : std::vector<serviceCase>{
           {"stops at once", false, false, std::nullopt, {kServiceStopped}, "", 1},
           {"stops after two seconds", false, false, std::nullopt, {kServiceStopPending, kServiceRunning, kServiceStopped},
            "", 3},
           {"never stops", false, false, std::nullopt, {}, "", 31},
           {"was not running", false, false, Error("The service has not been started.", 1062), {}, "", 0},
           {"stop refused", false, false, Error("Access is denied.", 5), {}, "Access is denied.", 0},
           {"query fails", false, false, std::nullopt, {kServiceStopPending, fail("The handle is invalid.")},
            "The handle is invalid.", 2},
           {"no such service", false, true, std::nullopt, {}, "does not exist", 0},
           {"no service manager", true, false, std::nullopt, {}, "services are Windows-only", 0},
           {"the agent stops during the wait", false, false, std::nullopt, {}, "context canceled", 1, true},
       }) {
    SCOPED_TRACE(c.name);
    fakeService::stops = fakeService::queries = 0;
    instantClock clock;
    platform::serviceManagerOps manager;
    manager.open = [&c](std::string_view name) -> Result<std::unique_ptr<platform::serviceHandle>> {
      EXPECT_EQ(name, "SunshineService");
      if (c.serviceMissing) return fail("does not exist", 1060);
      return std::unique_ptr<platform::serviceHandle>(std::make_unique<fakeService>(c.stopFails, c.states));
    };
    manager.create = [](const platform::serviceConfig&) -> Result<std::unique_ptr<platform::serviceHandle>> {
      return fail("no");
    };
    auto [ctx, cancel] = withCancel(Context::background());
    if (c.agentStopping) cancel();
    auto st = controlService(
        ctx, "SunshineService", true,
        [&]() -> Result<platform::serviceManagerOps> {
          if (c.managerFails) return fail("services are Windows-only");
          return manager;
        },
        clock);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.want);
    }
    EXPECT_EQ(fakeService::queries, c.queries);
    EXPECT_EQ(clock.waits.size(), c.queries > 0 ? static_cast<size_t>(c.queries - 1) : 0u);
    for (auto w : clock.waits) EXPECT_EQ(w, std::chrono::seconds(1));
  }
}

TEST(RemoveSunshine, TheRealOneFindsNothingWithoutARegistry) {
  memoryLog log;
  // Called without ops, so the defaults act on the machine that runs the test; the empty log holds
  // only where no Sunshine entry exists.
  removeSunshineOnce(Context::background(), log);  // Linux: no registry; Wine's fresh prefix: no Sunshine
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace ombrix::host
