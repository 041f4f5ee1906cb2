// Keeping one host running in the console session: the pass logic, with the system behind hostSessionsOps.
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
#include "host/host.h"
#include "host/host_version.h"
#include "shared/error_note.h"
#include "shared/session_child.h"

namespace ombrix::host {

// What the supervision asks of the system.
struct hostSessionsOps {
  std::function<uint32_t()> consoleSession;  // platform::kNoSession when none is attached
  std::function<bool(uint32_t session)> signedIn;
  std::function<Result<std::unique_ptr<sessionToken>>(uint32_t session)> systemToken;
  std::function<Result<std::unique_ptr<sessionChild>>(const sessionToken& token, const std::string& commandLine)> start;
  // The failed start says the program file is missing or cannot be run.
  std::function<bool(const Error& startError)> cannotRun;
};
hostSessionsOps systemHostSessionsOps();

struct hostSupervisorDeps {
  Logger& log;
  const Clock& clock;
  hostState& state;
  std::function<void(const std::string&)> noteErr;
  hostSessionsOps sessions;
  std::function<hostRun()> toRun;
  std::function<std::string()> dataDir;  // made and locked down when asked
  // The copy next to the agent, and writing the embedded host over it again; none in a rig without one.
  std::string copyPath = {};
  std::function<Status()> reinstallCopy = {};
  // Moving an installed update that cannot start out of the way; returns where it now lies.
  std::function<Result<std::string>(const std::string& updatePath)> setAsideUpdate = {};
};

// Owned by the supervision task alone.
class hostSupervisor {
 public:
  explicit hostSupervisor(hostSupervisorDeps deps) : d_(std::move(deps)) {}
  ~hostSupervisor() { stop(); }
  hostSupervisor(const hostSupervisor&) = delete;
  hostSupervisor& operator=(const hostSupervisor&) = delete;

  // The 3-second rhythm on the injected clock: a pass at once, then one per beat until ctx is
  // cancelled (seen between passes); then the held host is ended.
  void run(const Context& ctx);
  // One pass of the rhythm.
  void pass();
  // Ends a held host with exit code 0.
  void stop();

 private:
  void forget();
  void attemptStart(uint32_t session, const hostRun& run);
  void remedyFailedStart(const hostRun& run, const Error& startError);

  hostSupervisorDeps d_;
  std::unique_ptr<sessionChild> proc_;
  uint32_t lastSession_ = 0xFFFFFFFF;
  std::optional<MonoTime> lastAttempt_;
  std::string lastPath_;
  // Since the last successful start: the copy was written again; the update that was set aside.
  bool repairedThisStreak_ = false;
  std::string setAsideThisStreak_;
};

// The host's supervision task: puts the embedded host next to the agent and opens the firewall for it,
// then passes every 3 seconds until ctx ends, and ends the host it holds.
void superviseHost(const Context& ctx, Logger& log, const Clock& clock, hostState& state, errorNote& errors,
                   const hostSessionsOps& sessions);

}  // namespace ombrix::host
