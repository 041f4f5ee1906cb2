/*
 * Checks the steps of installing and uninstalling the service against a service manager held in
 * memory. A test sets up a fakeSCM, passes the result of system() to installService or
 * uninstallService, and then compares the recorded calls, the registered settings or the error
 * text. Connecting yields a manager, which yields handles, and they all refer back to the one
 * fakeSCM, so it must outlive them. Waits are recorded and not slept, which keeps the tests fast
 * and makes the waits part of the checked order.
 */
#include "core/install.h"

#include <gtest/gtest.h>

namespace ombrix::core {
namespace {

using namespace std::chrono_literals;
using namespace platform;

// A service manager that writes down every call.
struct fakeSCM {
  std::vector<std::string> calls;
  // Decides whether open finds the service. A successful create sets it and a successful delete
  // clears it, so two calls in a row on one fake see each other's effect.
  bool installed = false;
  // A default Status counts as success. A test assigns fail(...) to one of these results to make
  // just that step go wrong.
  Status connectResult;
  Status createResult;
  Status startResult;
  Status removeResult;
  Status recoveryResult;
  serviceConfig created;

  struct handle : serviceHandle {
    fakeSCM& m;
    explicit handle(fakeSCM& s) : m(s) {}
    // Recording from the destructor shows when the handle is released relative to the other steps.
    ~handle() override { m.calls.push_back("close"); }
    Status stop() override {
      m.calls.push_back("stop");
      // Stopping fails in every test, as for a service that is not running, so a passing test also
      // shows that removal goes on after a failed stop.
      return fail("The service has not been started.");
    }
    Status remove() override {
      m.calls.push_back("delete");
      if (m.removeResult) m.installed = false;
      return m.removeResult;
    }
    Status setRecovery(const std::vector<recoveryAction>& actions, std::chrono::seconds reset) override {
      // Folds the whole policy into one entry: delays of 5, 5 and 30 seconds with a reset after
      // 86400 become "recovery 5 5 30 reset 86400".
      std::string s = "recovery";
      for (auto& a : actions) s += " " + std::to_string(a.delay.count());
      s += " reset " + std::to_string(reset.count());
      m.calls.push_back(s);
      return m.recoveryResult;
    }
    Status start() override {
      m.calls.push_back("start");
      return m.startResult;
    }
  };
  struct manager : serviceManager {
    fakeSCM& m;
    explicit manager(fakeSCM& s) : m(s) {}
    ~manager() override { m.calls.push_back("disconnect"); }
    Result<std::unique_ptr<serviceHandle>> open(std::string_view name) override {
      m.calls.push_back("open " + std::string(name));
      // 1060 is the Windows error code for a service that does not exist.
      if (!m.installed) return fail("The specified service does not exist as an installed service.", 1060);
      return std::unique_ptr<serviceHandle>(std::make_unique<handle>(m));
    }
    Result<std::unique_ptr<serviceHandle>> create(const serviceConfig& c) override {
      m.calls.push_back("create");
      // Kept before the result is looked at, so the requested settings are recorded even when
      // create fails.
      m.created = c;
      if (!m.createResult) return fail(m.createResult.error());
      m.installed = true;
      return std::unique_ptr<serviceHandle>(std::make_unique<handle>(m));
    }
  };

  serviceSystem system(std::string exe = "C:\\Ombrix\\ombrix-agent.exe") {
    serviceSystem s;
    // The callbacks capture this fake by pointer, so the returned system is usable only while the
    // fake lives.
    s.connect = [this]() -> Result<std::unique_ptr<serviceManager>> {
      calls.push_back("connect");
      if (!connectResult) return fail(connectResult.error());
      return std::unique_ptr<serviceManager>(std::make_unique<manager>(*this));
    };
    s.executablePath = [exe]() -> Result<std::string> { return exe; };
    s.sleep = [this](std::chrono::seconds d) { calls.push_back("sleep " + std::to_string(d.count())); };
    return s;
  }
};

TEST(InstallService, FreshInstallRegistersAndStarts) {
  fakeSCM m;
  ASSERT_TRUE(installService(m.system()));
  // The failed open means there is nothing to stop or delete. The last two entries come from
  // destructors: the service handle goes before the connection.
  EXPECT_EQ(m.calls, (std::vector<std::string>{"connect", "open OmbrixAgent", "create",
                                               "recovery 5 5 30 reset 86400", "start", "close", "disconnect"}));
  EXPECT_EQ(m.created.name, "OmbrixAgent");
  EXPECT_EQ(m.created.displayName, "Ombrix Agent");
  EXPECT_EQ(m.created.description, "Connects this PC to a Mac over Thunderbolt for game streaming.");
  EXPECT_EQ(m.created.binaryPath, "C:\\Ombrix\\ombrix-agent.exe");
}

TEST(InstallService, SecondInstallReplacesTheFirst) {
  fakeSCM m;
  m.installed = true;
  ASSERT_TRUE(installService(m.system()));
  // The old handle must be closed before the new create. Windows only marks a deleted service for
  // deletion while handles to it remain open, and refuses to create one of the same name until
  // then.
  EXPECT_EQ(m.calls, (std::vector<std::string>{"connect", "open OmbrixAgent", "stop", "sleep 2", "delete", "close",
                                               "sleep 1", "create", "recovery 5 5 30 reset 86400", "start", "close",
                                               "disconnect"}));
}

TEST(InstallService, PathWithSpacesIsQuoted) {
  // Windows can cut an unquoted service path at a blank. In the second case the \t is a real tab
  // character, not a backslash and a letter, so a tab has to bring quotes as well; a path without
  // blanks is registered as it is.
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

// Connect and create failures get a prefix naming the step, and the connect case also keeps the
// system's error code. A start failure is passed on unchanged.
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
    // A service that fails to start stays registered; the install is not rolled back.
    EXPECT_TRUE(m.installed);
  }
  {
    fakeSCM m;
    // Failing to set the recovery actions does not fail the install.
    m.recoveryResult = fail("ignored");
    EXPECT_TRUE(installService(m.system()));
  }
}

TEST(UninstallService, StopsWaitsAndDeletes) {
  fakeSCM m;
  m.installed = true;
  ASSERT_TRUE(uninstallService(m.system()));
  EXPECT_EQ(m.calls, (std::vector<std::string>{"connect", "open OmbrixAgent", "stop", "sleep 2", "delete", "close",
                                               "disconnect"}));
  // The first call cleared the installed flag, so open now fails, and its longer system text is
  // replaced by a short one.
  auto again = uninstallService(m.system());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "service not installed");
}

// Unlike in install, a connect failure gets no prefix here.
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

TEST(InstallService, UnsupportedSystemSaysSo) {
  fakeSCM m;
  auto sys = m.system();
  sys.supported = false;
  EXPECT_EQ(installService(sys).error().text(), "services are Windows-only");
  EXPECT_EQ(uninstallService(sys).error().text(), "services are Windows-only");
  // The check for support comes first, so not even a connection is attempted.
  EXPECT_TRUE(m.calls.empty());
}

}  // namespace
}  // namespace ombrix::core
