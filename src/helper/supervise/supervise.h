// The agent's side of the helper: one helper in the console session, started again when it ends or
// the console moves to another session, its port and token published for the Box API's proxy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "shared/session_child.h"

namespace ombrix::helper {

inline constexpr const char* kNobodySignedIn = "nobody is signed in";
// The one "nobody is signed in" error; isNobodySignedIn knows it (and the session's own) by its kind.
const Error& nobodySignedIn();
bool isNobodySignedIn(const Error& e);

// What starting and watching a helper asks of the system.
struct helperSessionsOps {
  std::function<uint32_t()> consoleSession;  // platform::kNoSession when none is attached
  std::function<Result<std::unique_ptr<sessionToken>>(uint32_t session)> userToken;
  std::function<Result<std::string>()> executablePath;
  std::function<uint32_t()> ownProcessId;
  // The session launcher; its errors begin "environment: ", "start: ", "job: " or "resume: ".
  std::function<Result<std::unique_ptr<sessionChild>>(const sessionToken& token, const std::string& commandLine)> start;
};
// The session launcher's (Windows; on Linux its stand-ins).
helperSessionsOps systemHelperSessionsOps();

// A TCP port on 127.0.0.1 that is free at the moment of the call.
Result<int> freePort();

struct startedHelper {
  std::unique_ptr<sessionChild> child;
  int port = 0;
  std::string token;
};

struct helperSupervisorDeps {
  Logger& log;
  const Clock& clock;
  helperSessionsOps sessions;
  std::function<void(const std::string&)> noteErr;
  std::function<void(int port, const std::string& token)> setHelper;
  std::function<Result<int>()> freePort = helper::freePort;
  std::function<Result<std::string>()> newToken = {};  // helper::newToken when empty
  // Told whether the console session has a signed-in user, as far as the last start attempt found;
  // a helper that crashed leaves it true, so the Mac hears that sharing is restarting.
  std::function<void(bool)> userSignedIn = {};
};

// Owned by the supervision task alone.
class helperSupervisor {
 public:
  explicit helperSupervisor(helperSupervisorDeps deps);
  ~helperSupervisor() { stop(); }
  helperSupervisor(const helperSupervisor&) = delete;
  helperSupervisor& operator=(const helperSupervisor&) = delete;

  // A pass at once, then one every 3 seconds until ctx is cancelled; then the helper is ended and
  // port 0 published.
  void run(const Context& ctx);
  void pass();
  void stop();
  // "\"exe\" helper --port P --token T --parent PID", launched with the session's user token.
  Result<startedHelper> startHelper(uint32_t session);

 private:
  void forget();
  void tellSignedIn(bool yes) const;

  helperSupervisorDeps d_;
  std::unique_ptr<sessionChild> child_;
  std::optional<uint32_t> session_;
  std::optional<MonoTime> lastAttempt_;
};

}  // namespace ombrix::helper
