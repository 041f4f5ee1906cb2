// hostSessionsOps on the real system.
#include "host/supervise.h"
#include "platform/session.h"

namespace ombrix::host {

hostSessionsOps systemHostSessionsOps() {
  hostSessionsOps ops;
  ops.consoleSession = [] { return platform::activeConsoleSessionId(); };
  ops.signedIn = [](uint32_t session) {
    return platform::userTokenForSession(session).has_value();  // the user's token is closed at once
  };
  ops.systemToken = [](uint32_t session) -> Result<std::unique_ptr<sessionToken>> {
    auto t = platform::systemTokenForSession(session);
    if (!t) return fail(t.error());
    return ownSessionToken(std::move(*t));
  };
  ops.start = [](const sessionToken& token, const std::string& commandLine) {
    return startSessionChild(token, commandLine);
  };
  ops.cannotRun = [](const Error& startError) { return platform::programCannotRun(startError); };
  return ops;
}

}  // namespace ombrix::host
