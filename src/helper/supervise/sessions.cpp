// The helper's supervision on the session launcher (Windows; on Linux its stand-ins).
#include "helper/supervise/supervise.h"
#include "platform/process.h"
#include "platform/session.h"

namespace ombrix::helper {

// The lambdas capture nothing, so the returned object can be copied and outlive this call.
helperSessionsOps systemHelperSessionsOps() {
  helperSessionsOps o;
  o.consoleSession = [] { return platform::activeConsoleSessionId(); };
  o.userToken = [](uint32_t session) -> Result<std::unique_ptr<sessionToken>> {
    // This error reaches startHelper, which answers nobodySignedIn instead of passing it on.
    auto t = platform::userTokenForSession(session);
    if (!t) return fail(t.error());
    // The token moves into the returned object, which startHelper holds until the child has been
    // started.
    return ownSessionToken(std::move(*t));
  };
  o.executablePath = [] { return platform::ownExecutablePath(); };
  o.ownProcessId = [] { return platform::ownProcessId(); };
  o.start = [](const sessionToken& token, const std::string& commandLine) {
    return startSessionChild(token, commandLine);
  };
  return o;
}

}  // namespace ombrix::helper
