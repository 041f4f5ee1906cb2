// The helper's supervision on the session launcher (Windows; on Linux its stand-ins).
#include "helper/supervise.h"
#include "platform/process.h"
#include "platform/session.h"

namespace ombrix::helper {
namespace {

// Owns the launched process and forwards to it, so callers need only the helperChild interface.
class launchedHelper final : public helperChild {
 public:
  explicit launchedHelper(platform::ChildProcess p) : p_(std::move(p)) {}
  bool running() override { return p_.alive(); }
  void terminate(uint32_t code) override { p_.terminate(code); }

 private:
  platform::ChildProcess p_;
};

class userToken final : public helperUserToken {
 public:
  // In the initializer the inner t is the parameter, which hides the member of the same name.
  explicit userToken(platform::Token t) : t(std::move(t)) {}
  platform::Token t;
};

// Hands out userToken objects and takes them back in start, keeping the platform types out of the
// interface.
class launcherSessions final : public helperSessions {
 public:
  uint32_t consoleSession() override { return platform::activeConsoleSessionId(); }
  Result<std::unique_ptr<helperUserToken>> userToken(uint32_t session) override {
    auto t = platform::userTokenForSession(session);
    if (!t) return fail(t.error());
    // The word class is needed because the method userToken hides the type's name inside this
    // class.
    return std::unique_ptr<helperUserToken>(std::make_unique<class userToken>(std::move(*t)));
  }
  Result<std::string> executablePath() override { return platform::ownExecutablePath(); }
  uint32_t ownProcessId() override { return platform::ownProcessId(); }
  Result<std::unique_ptr<helperChild>> start(const helperUserToken& token, const std::string& commandLine) override {
    // The cast is unchecked: the token must come from this class's userToken method, as any other
    // helperUserToken would be undefined behaviour here.
    auto child = platform::startInSession(static_cast<const class userToken&>(token).t, commandLine);
    if (!child) return fail(child.error());
    return std::unique_ptr<helperChild>(std::make_unique<launchedHelper>(std::move(*child)));
  }
};

}  // namespace

// The caller owns the result.
std::unique_ptr<helperSessions> platformHelperSessions() { return std::make_unique<launcherSessions>(); }

}  // namespace ombrix::helper
