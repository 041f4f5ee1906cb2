#include "host/supervise.h"

#include <chrono>

#include "base/ticker.h"
#include "host/install.h"
#include "host/start_remedy.h"
#include "platform/session.h"

namespace ombrix::host {

namespace {

// Counted from the start of an attempt, and exactly 10 seconds is still too soon: with passes at
// 0, 3, 6, 9 and 12 seconds, an attempt at 0 is followed by one at 12.
constexpr auto kStartSpacing = std::chrono::seconds(10);
constexpr auto kPassEvery = std::chrono::seconds(3);

}  // namespace

// Needs a held child, since proc_ is used unchecked; stop and pass test it first.
void hostSupervisor::forget() {
  proc_->terminate(0);  // harmless when it has ended
  proc_.reset();
  std::lock_guard lock(d_.state.mu);
  d_.state.running = false;
}

void hostSupervisor::stop() {
  if (proc_) forget();
}

void hostSupervisor::run(const Context& ctx) {
  passEveryBeat(d_.clock, kPassEvery, ctx, [this] { pass(); });
  stop();
}

void hostSupervisor::pass() {
  uint32_t session = d_.sessions.consoleSession();
  hostRun run = d_.toRun();

  if (proc_) {
    bool alive = proc_->alive();
    // A child in the wrong session passes both branches below without a log line and is ended by
    // forget like the others.
    if (alive && session == lastSession_ && run.path == lastPath_) return;
    if (alive && run.path != lastPath_) {
      d_.log.Printf("host: switching to {}", run.version);
      // Without an earlier attempt the spacing does not apply, so the new program can start in
      // this same pass.
      lastAttempt_.reset();
    } else if (!alive) {
      uint32_t code = proc_->exitCode();
      d_.log.Printf("host: exited (code {}); starting it again", code);
      // The lock ends with this branch, before forget takes the same mutex.
      std::lock_guard lock(d_.state.mu);
      d_.state.lastErr = "exited with code " + std::to_string(code);
    }
    forget();
  }

  if (session == platform::kNoSession) return;
  if (lastAttempt_ && d_.clock.monoNow() - *lastAttempt_ <= kStartSpacing) return;
  attemptStart(session, run);
}

void hostSupervisor::attemptStart(uint32_t session, const hostRun& run) {
  // Set before the token and sign-in checks, so attempts that end there are spaced too.
  lastAttempt_ = d_.clock.monoNow();
  bool signedIn = d_.sessions.signedIn(session);
  auto token = d_.sessions.systemToken(session);
  if (!token) {
    d_.noteErr("host: " + token.error().text());
    return;
  }
  // With nobody signed in the attempt ends without an error note, but a missing token has been
  // noted by then.
  if (!signedIn) return;

  std::string cmd = "\"" + run.path + "\" --health " + d_.state.controlAddress + " --data \"" + d_.dataDir() + "\"";
  auto started = d_.sessions.start(**token, cmd);
  token->reset();
  {
    std::lock_guard lock(d_.state.mu);
    if (!started) {
      d_.state.lastErr = started.error().text();
    } else {
      d_.state.running = true;
      d_.state.pid = (*started)->pid();
      d_.state.session = session;
      d_.state.started = d_.clock.monoNow();
      d_.state.starts++;
    }
  }
  lastPath_ = run.path;
  if (!started) {
    d_.noteErr("host: " + started.error().text());
    remedyFailedStart(run, started.error());
    return;
  }
  // A success ends the streak, which makes both remedies available again.
  repairedThisStreak_ = false;
  setAsideThisStreak_.clear();
  proc_ = std::move(*started);
  lastSession_ = session;
  d_.log.Printf("host: started in session {}", session);
}

// A program file that cannot start would fail every start until the agent restarts: a deleted or
// broken copy is written again, and a broken update is moved aside so the copy runs instead (a later
// update replaces it). Each once until a start succeeds; the next attempt keeps the usual spacing.
void hostSupervisor::remedyFailedStart(const hostRun& run, const Error& startError) {
  failedStart f{run.path, d_.copyPath, d_.sessions.cannotRun(startError), repairedThisStreak_, setAsideThisStreak_,
                static_cast<bool>(d_.reinstallCopy), static_cast<bool>(d_.setAsideUpdate)};
  switch (remedyFor(f)) {
    case startRemedy::none:
      return;
    case startRemedy::rewriteCopy: {
      // Set before the write, so a failed write is not repeated in this streak either.
      repairedThisStreak_ = true;
      d_.log.Printf("host: {} cannot be started; writing the embedded host again", run.path);
      if (auto written = d_.reinstallCopy(); !written)
        d_.log.Printf("host: writing the embedded host again: {}", written.error().text());
      return;
    }
    case startRemedy::setAsideUpdate: {
      setAsideThisStreak_ = run.path;
      if (auto moved = d_.setAsideUpdate(run.path); !moved)
        d_.log.Printf("host: update {} at {} cannot be started; setting it aside: {}", run.version, run.path,
                      moved.error().text());
      else
        d_.log.Printf("host: update {} at {} cannot be started; set aside as {}, the installed host runs next",
                      run.version, run.path, *moved);
      return;
    }
  }
}

void superviseHost(const Context& ctx, Logger& log, const Clock& clock, hostState& state, errorNote& errors,
                   const hostSessionsOps& sessions) {
  auto path = installHost(ctx, log);
  if (!path) {
    {
      std::lock_guard lock(state.mu);
      state.lastErr = path.error().text();
    }
    log.Printf("host: {}", path.error().text());
    return;
  }
  allowHostThroughFirewall(ctx, log, *path);

  hostSupervisor sup({log, clock, state, [&errors](const std::string& m) { errors.note(m); }, sessions,
                      [copy = *path] { return hostToRun(copy); }, [] { return hostDataDir(); }, *path,
                      [&log, ctx]() -> Status {
                        if (auto written = reinstallHost(ctx, log); !written) return fail(written.error());
                        return ok();
                      },
                      [](const std::string& update) { return setAsideHostUpdate(update); }});
  sup.run(ctx);
}

}  // namespace ombrix::host
