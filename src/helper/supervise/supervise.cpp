/*
 * Keeps one helper process running in the console session and publishes its port and token through
 * setHelper. run repeats pass, which leaves a live helper in the right session alone and otherwise
 * forgets it and starts another through startHelper. Port 0 with an empty token is published
 * whenever the child is dropped. The members carry no lock, so pass, stop and run belong on one
 * thread.
 */
#include "helper/supervise/supervise.h"

#include <chrono>

#include "base/ticker.h"
#include "helper/token.h"
#include "http/server.h"

namespace ombrix::helper {
namespace {

constexpr auto kPassEvery = std::chrono::seconds(3);
constexpr auto kStartSpacing = std::chrono::seconds(10);

}  // namespace

const Error& nobodySignedIn() {
  static const Error e(kNobodySignedIn, 0, errorKind::nobodySignedIn);
  return e;
}

bool isNobodySignedIn(const Error& e) { return e.is(errorKind::nobodySignedIn); }

// Listening on port 0 lets the system choose a free port, which listen returns.
Result<int> freePort() {
  http::Server probe([](http::ResponseWriter&, http::Request&) {}, {});
  auto port = probe.listen("127.0.0.1", 0);
  if (!port) return fail(port.error());
  return static_cast<int>(*port);
}  // the listener closes here

helperSupervisor::helperSupervisor(helperSupervisorDeps deps) : d_(std::move(deps)) {
  if (!d_.newToken) d_.newToken = [] { return newToken(); };
}

Result<startedHelper> helperSupervisor::startHelper(uint32_t session) {
  auto token = d_.sessions.userToken(session);
  // Told before the later steps, so a failure to find a port or start the child still leaves the
  // user reported as signed in.
  tellSignedIn(bool(token));
  if (!token) return fail(nobodySignedIn());  // the system's reason is not kept
  auto exe = d_.sessions.executablePath();
  if (!exe) return fail(exe.error());
  auto port = d_.freePort();
  if (!port) return fail(port.error());
  auto secret = d_.newToken();
  if (!secret) return fail(secret.error());
  std::string cmd = "\"" + *exe + "\" helper --port " + std::to_string(*port) + " --token " + *secret +
                    " --parent " + std::to_string(d_.sessions.ownProcessId());
  auto child = d_.sessions.start(**token, cmd);
  if (!child) return fail(child.error());
  return startedHelper{std::move(*child), *port, *secret};
}  // the user token closes here on every path

// Needs a child_, unlike stop, which also runs from the destructor and may find none.
void helperSupervisor::forget() {
  child_->terminate(0);  // harmless when it has ended
  child_.reset();
  d_.setHelper(0, "");
}

void helperSupervisor::tellSignedIn(bool yes) const {
  if (d_.userSignedIn) d_.userSignedIn(yes);
}

void helperSupervisor::stop() {
  if (child_) child_->terminate(0);
  child_.reset();
  d_.setHelper(0, "");
  tellSignedIn(false);
}

void helperSupervisor::pass() {
  uint32_t session = d_.sessions.consoleSession();
  if (child_) {
    bool running = child_->alive();
    if (running && session_ == session) return;
    if (!running) d_.log.Printf("helper: exited; starting it again");
    // A helper that merely exited in the same session skips this, so the signed-in state stays as
    // it was.
    if (session_ != session) tellSignedIn(false);  // the new session's user is not known yet
    forget();
  }
  if (session == platform::kNoSession) {
    tellSignedIn(false);
    return;
  }
  // Counted from the last attempt, not from the exit: a helper that ran for a minute is replaced
  // in the same pass, while one that fails at 0 s is passed over at 3, 6 and 9 s and tried again
  // at 12 s.
  if (lastAttempt_ && d_.clock.monoNow() - *lastAttempt_ <= kStartSpacing) return;
  lastAttempt_ = d_.clock.monoNow();
  auto started = startHelper(session);
  if (!started) {
    if (!isNobodySignedIn(started.error())) d_.noteErr("helper: " + started.error().text());
    return;
  }
  child_ = std::move(started->child);
  d_.setHelper(started->port, started->token);
  d_.log.Printf("helper: started in session {}", session);
  // Set only after a successful start, so it names the session child_ runs in whenever there is a
  // child_.
  session_ = session;
}

void helperSupervisor::run(const Context& ctx) {
  passEveryBeat(d_.clock, kPassEvery, ctx, [this] { pass(); });
  stop();
}

}  // namespace ombrix::helper
