/*
 * Puts the platform's token and child process behind the sessionToken and sessionChild interfaces,
 * so supervision need not know the system types. A token goes in through ownSessionToken and is
 * unwrapped again in startSessionChild, which starts the command line and wraps the resulting
 * process.
 */
#include "shared/session_child.h"

namespace ombrix {
namespace {

class systemToken final : public sessionToken {
 public:
  explicit systemToken(platform::Token t) : token(std::move(t)) {}
  platform::Token token;
};

class systemChild final : public sessionChild {
 public:
  explicit systemChild(platform::ChildProcess p) : proc_(std::move(p)) {}
  bool alive() override { return proc_.alive(); }
  uint32_t exitCode() override { return proc_.exitCode(); }
  uint32_t pid() override { return proc_.pid(); }
  void terminate(uint32_t code) override { proc_.terminate(code); }

 private:
  platform::ChildProcess proc_;
};

}  // namespace

std::unique_ptr<sessionToken> ownSessionToken(platform::Token token) {
  return std::make_unique<systemToken>(std::move(token));
}

Result<std::unique_ptr<sessionChild>> startSessionChild(const sessionToken& token, const std::string& commandLine) {
  // The cast is not checked, so the token must be one that ownSessionToken made.
  auto child = platform::startInSession(static_cast<const systemToken&>(token).token, commandLine);
  if (!child) return fail(child.error());
  return std::unique_ptr<sessionChild>(std::make_unique<systemChild>(std::move(*child)));
}

}  // namespace ombrix
