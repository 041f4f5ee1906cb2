// hostSessions on the real system.
#include "host/supervise.h"
#include "platform/session.h"

namespace ombrix::host {

namespace {

class platformToken final : public hostToken {
 public:
  explicit platformToken(platform::Token t) : token(std::move(t)) {}
  platform::Token token;
};

class platformProcess final : public hostProcess {
 public:
  explicit platformProcess(platform::ChildProcess p) : proc_(std::move(p)) {}
  bool alive() override { return proc_.alive(); }
  uint32_t exitCode() override { return proc_.exitCode(); }
  uint32_t pid() override { return proc_.pid(); }
  void terminate(uint32_t code) override { proc_.terminate(code); }

 private:
  platform::ChildProcess proc_;
};

class platformSessions final : public hostSessions {
 public:
  uint32_t consoleSession() override { return platform::activeConsoleSessionId(); }
  bool signedIn(uint32_t session) override {
    return platform::userTokenForSession(session).has_value();  // the user's token is closed at once
  }
  Result<std::unique_ptr<hostToken>> systemToken(uint32_t session) override {
    auto t = platform::systemTokenForSession(session);
    if (!t) return fail(t.error());
    return std::make_unique<platformToken>(std::move(*t));
  }
  Result<std::unique_ptr<hostProcess>> start(const hostToken& token, const std::string& commandLine) override {
    auto p = platform::startInSession(static_cast<const platformToken&>(token).token, commandLine);
    if (!p) return fail(p.error());
    return std::make_unique<platformProcess>(std::move(*p));
  }
  bool cannotRun(const Error& startError) override { return platform::programCannotRun(startError); }
};

}  // namespace

std::unique_ptr<hostSessions> platformHostSessions() { return std::make_unique<platformSessions>(); }

}  // namespace ombrix::host
