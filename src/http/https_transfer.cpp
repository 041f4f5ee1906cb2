/*
 * Wraps a backend's single transfer in a time limit and turns the way it ended into one Status.
 * Each `get` call derives its own context from the caller's, hands it to the backend, and passes
 * what comes back through httpsOutcome.
 */
#include "http/https_transfer.h"

namespace ombrix::http {

Status httpsOutcome(const std::string& url, const httpsTransferEnd& end, const Context& ctx) {
  if (!end.sink) return end.sink;
  auto failed = [&](const std::string& cause) { return fail("Get \"" + url + "\": " + cause); };
  // A transport error counts as the context's once ctx is cancelled, even if the backend did not
  // set contextEnded.
  if (end.contextEnded || (end.transportError && ctx.cancelled())) return failed(ctx.err().text());
  if (end.transportError) return failed(*end.transportError);
  return ok();
}

Status runHttpsTransfer(const Context& parent, SteadyClock::duration limit, const std::string& url,
                        const std::function<httpsTransferEnd(const Context&)>& transfer) {
  auto [ctx, cancel] = withTimeout(parent, limit);
  ScopedCancel cancelOnReturn(cancel);
  // A context that has already ended never reaches the backend, so no sink callback runs.
  if (ctx.cancelled()) return httpsOutcome(url, httpsTransferEnd::byContext(), ctx);
  return httpsOutcome(url, transfer(ctx), ctx);
}

httpsClientOps limitedHttpsClientOps(SteadyClock::duration limit, httpsBackendOps backend) {
  return {[limit, backend = std::move(backend)](const Context& parent, const std::string& url,
                                               const Header& requestHeader, const httpsSink& sink) {
    return runHttpsTransfer(parent, limit, url, [&](const Context& ctx) {
      return backend.transferOnce(ctx, url, requestHeader, sink);
    });
  }};
}

}  // namespace ombrix::http
