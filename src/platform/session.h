// Starting programs in the console user's session: tokens, the session launcher and its child job.
// On Linux the console is session 1, the agent's own user is the one signed in there, and children get
// PR_SET_PDEATHSIG so that, as with the job on Windows, none outlives the agent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"

namespace ombrix::platform {

// WTSGetActiveConsoleSessionId's answer when no session is attached to the console.
inline constexpr uint32_t kNoSession = 0xFFFFFFFF;

// A primary token; closed when destroyed.
class Token {
 public:
  struct native;
  // Deletes the platform's record, defined where the record is.
  struct nativeDelete {
    void operator()(native* n) const noexcept;
  };
  using nativeOwner = std::unique_ptr<native, nativeDelete>;
  Token() = default;
  explicit Token(nativeOwner n) : n_(std::move(n)) {}
  const native* get() const { return n_.get(); }

 private:
  nativeOwner n_;
};

// A started child; its handle is closed when destroyed (which does not end it).
class ChildProcess {
 public:
  struct native;
  struct nativeDelete {
    void operator()(native* n) const noexcept;
  };
  using nativeOwner = std::unique_ptr<native, nativeDelete>;
  ChildProcess() = default;
  explicit ChildProcess(nativeOwner n) : n_(std::move(n)) {}

  // A zero-time wait: true while it runs.
  bool alive();
  // Its exit code once ended (a Linux child killed by signal N reads as 128 + N).
  uint32_t exitCode();
  uint32_t pid() const;
  // Ends it with the given exit code; harmless when it has already ended.
  void terminate(uint32_t code);

 private:
  nativeOwner n_;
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
// The system error codes of the start itself that mean so.
bool cannotRunCode(int systemCode);
// The failure of the start itself: of kind cannotRun when its code means so. Only the start marks it;
// a missing file met while making the environment or the job around it says nothing about the program.
Error startFailure(Error e);

#ifdef _WIN32
// The agent's one kill-on-close job, made on the first call; its handle stays open until the process ends.
Result<void*> childJob();
#endif

}  // namespace ombrix::platform
