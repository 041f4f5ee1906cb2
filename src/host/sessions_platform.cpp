// hostSessions on the real system.
#include "host/supervise.h"
#include "platform/session.h"

namespace ombrix::host {

namespace {

// Holds no state: each call asks the platform afresh, so an answer can be out of date once the
// session changes.
class platformSessions final : public hostSessions {
 public:
  uint32_t consoleSession() override { return platform::activeConsoleSessionId(); }
  bool signedIn(uint32_t session) override {
    return platform::userTokenForSession(session).has_value();  // the user's token is closed at once
  }
  // Ownership of the token moves into the returned object.
  Result<std::unique_ptr<sessionToken>> systemToken(uint32_t session) override {
    auto t = platform::systemTokenForSession(session);
    if (!t) return fail(t.error());
    return ownSessionToken(std::move(*t));
  }
  Result<std::unique_ptr<sessionChild>> start(const sessionToken& token, const std::string& commandLine) override {
    return startSessionChild(token, commandLine);
  }
  // Expects an error that came from start, and tells a program file that cannot run from other
  // failures.
  bool cannotRun(const Error& startError) override { return platform::programCannotRun(startError); }
};

}  // namespace

std::unique_ptr<hostSessions> platformHostSessions() { return std::make_unique<platformSessions>(); }

}  // namespace ombrix::host
