// A program the agent started in a user's session, and the token it was started with, as the helper's
// and the host's supervision see them: the system's own behind them, fakes in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/session.h"

namespace ombrix {

class sessionChild {
 public:
  virtual ~sessionChild() = default;  // closes the handle; does not end the process
  virtual bool alive() = 0;            // a zero wait; a failed wait counts as ended
  virtual uint32_t exitCode() = 0;
  virtual uint32_t pid() = 0;
  virtual void terminate(uint32_t code) = 0;  // harmless when it has ended
};

class sessionToken {
 public:
  virtual ~sessionToken() = default;  // closes it
};

// The system's token, owned until the result is destroyed.
std::unique_ptr<sessionToken> ownSessionToken(platform::Token token);
// platform::startInSession with a token made by ownSessionToken; its errors are that call's.
Result<std::unique_ptr<sessionChild>> startSessionChild(const sessionToken& token, const std::string& commandLine);

}  // namespace ombrix
