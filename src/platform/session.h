// Starting programs in the console user's session: tokens, the session launcher and its child job.
// On Linux the console is session 1, the agent's own user is the one signed in there, and children get
// PR_SET_PDEATHSIG so that, as with the job on Windows, none outlives the agent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace ombrix::platform {

// WTSGetActiveConsoleSessionId's answer when no session is attached to the console.
inline constexpr uint32_t kNoSession = 0xFFFFFFFF;

// A primary token; closed when destroyed.
class Token {
 public:
  struct native;
  Token();
  explicit Token(std::unique_ptr<native> n);
  Token(Token&&) noexcept;
  Token& operator=(Token&&) noexcept;
  ~Token();
  const native* get() const { return n_.get(); }

 private:
  std::unique_ptr<native> n_;
};

// A started child; its handle is closed when destroyed (which does not end it).
class ChildProcess {
 public:
  struct native;
  ChildProcess();
  explicit ChildProcess(std::unique_ptr<native> n);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  // A zero-time wait: true while it runs.
  bool alive();
  // Its exit code once ended (a Linux child killed by signal N reads as 128 + N).
  uint32_t exitCode();
  uint32_t pid() const;
  // Ends it with the given exit code; harmless when it has already ended.
  void terminate(uint32_t code);

 private:
  std::unique_ptr<native> n_;
};

uint32_t activeConsoleSessionId();
// The signed-in user's token of the session (WTSQueryUserToken); fails when nobody is signed in.
Result<Token> userTokenForSession(uint32_t session);
// A copy of the agent's own token moved into the session.
// Errors begin "own token: ", "token copy: " or "token session: ".
Result<Token> systemTokenForSession(uint32_t session);
// Starts commandLine (first element: the executable's full path in double quotes) with the token, in its
// session, without a window, inside the agent's child job; returns it already resumed.
// Errors begin "environment: ", "start: ", "job: " or "resume: ".
Result<ChildProcess> startInSession(const Token& token, const std::string& commandLine);
// True when startInSession failed because the program file is missing or cannot be run (not an
// executable, a wrong format, no permission to run it).
bool programCannotRun(const Error& startError);

#ifdef _WIN32
// The agent's one kill-on-close job, made on the first call; its handle stays open until the process ends.
Result<void*> childJob();
#endif

}  // namespace ombrix::platform
