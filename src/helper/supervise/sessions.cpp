// The helper's supervision on the session launcher (Windows; on Linux its stand-ins).
#include "helper/supervise/supervise.h"
#include "platform/process.h"
#include "platform/session.h"

namespace ombrix::helper {
namespace {

class launcherSessions final : public helperSessions {
 public:
  uint32_t consoleSession() override { return platform::activeConsoleSessionId(); }
  Result<std::unique_ptr<sessionToken>> userToken(uint32_t session) override {
    auto t = platform::userTokenForSession(session);
    if (!t) return fail(t.error());
    return ownSessionToken(std::move(*t));
  }
  Result<std::string> executablePath() override { return platform::ownExecutablePath(); }
  uint32_t ownProcessId() override { return platform::ownProcessId(); }
  Result<std::unique_ptr<sessionChild>> start(const sessionToken& token, const std::string& commandLine) override {
    return startSessionChild(token, commandLine);
  }
};

}  // namespace

std::unique_ptr<helperSessions> platformHelperSessions() { return std::make_unique<launcherSessions>(); }

}  // namespace ombrix::helper
