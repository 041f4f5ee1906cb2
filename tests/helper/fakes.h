// A shell that records what the helper asks of it, and a record ready to serve in a test.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helper/helper.h"
#include "helper/desktop/user_shell.h"
#include "http/server.h"
#include "http/server_fixture.h"
#include "support/fake_clock.h"
#include "support/log.h"

namespace ombrix::testsupport {

// Its operations read and record the fields below; the helper under test gets a copy of them.
class fakeShell final : public helper::userShellOps {
 public:
  fakeShell() {
    knownDesktop = [this] { return desktop; };
    foregroundWindow = [this] { return foreground; };
    powershell = [this](const Context& ctx, std::string_view script) {
      {
        std::lock_guard lock(mu);
        scripts.emplace_back(script);
      }
      if (duringScript) duringScript(ctx);
      std::lock_guard lock(mu);
      return scriptResult;
    };
    startExplorer = [this](const std::string& commandLine) -> Status {
      std::lock_guard lock(mu);
      explorerLines.push_back(commandLine);
      return fail("not here");
    };
    isFolder = [this](const std::string& path) { return folders.contains(path); };
  }
  fakeShell(const fakeShell&) = delete;
  fakeShell& operator=(const fakeShell&) = delete;

  std::optional<std::string> desktop;
  std::optional<uint64_t> foreground;
  std::function<void(const Context&)> duringScript;  // runs while the script would
  platform::runResult scriptResult{"", fail("exec: \"powershell.exe\": executable file not found in %PATH%")};
  std::set<std::string> folders;
  std::mutex mu;
  std::vector<std::string> scripts;
  std::vector<std::string> explorerLines;
};

// 48 lower-case hex digits, the same form as newToken() gives.
inline constexpr const char* kTestToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// A helper record behind its real routes on a loopback server.
struct helperUnderTest {
  // folder: the helper's private folder (the record of partial files); none when empty.
  explicit helperUnderTest(std::string desktop = "", std::string privateFolder = "") : folder(std::move(privateFolder)) {
    if (!desktop.empty()) shell.desktop = desktop;
    auto handler = helper::helperRoutes(record, {});
    if (!handler) throw std::runtime_error(handler.error().text());
    server = std::make_unique<testServer>(*handler);
  }
  http::Header auth() const {
    http::Header h;
    h.set(kTokenHeader, kTestToken);
    return h;
  }
  std::string url(const std::string& path) const { return server->url(path); }

  std::string folder;
  memoryLog log;
  FakeClock clock;
  fakeShell shell;
  helper::userHelper record{{kTestToken, log, clock, shell, [] { return std::string("alice"); }, folder}};
  std::unique_ptr<testServer> server;
};

}  // namespace ombrix::testsupport
