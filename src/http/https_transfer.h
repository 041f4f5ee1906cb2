// What both HTTPS backends share around one transfer: the overall limit, the refusal of a context
// that has already ended, and the one result a transfer's end comes to. The backends only move bytes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "http/https_client.h"

namespace ombrix::http {

// How a transfer ended, as its backend saw it.
struct httpsTransferEnd {
  Status sink = ok();                         // a sink's error, which ended the transfer
  bool contextEnded = false;                  // the transfer stopped because the context ended
  std::optional<std::string> transportError;  // the backend's cause when it failed

  static httpsTransferEnd bySink(Status st) {
    httpsTransferEnd e;
    e.sink = std::move(st);
    return e;
  }
  static httpsTransferEnd byContext(bool ended = true) {
    httpsTransferEnd e;
    e.contextEnded = ended;
    return e;
  }
  static httpsTransferEnd failed(std::string cause) {
    httpsTransferEnd e;
    e.transportError = std::move(cause);
    return e;
  }
};

// The result `get` returns: a sink's error as it is; else `Get "url": cause`, the cause being the
// context's error once the context has ended (the backend's failure is then only its echo) and the
// backend's otherwise; else success.
Status httpsOutcome(const std::string& url, const httpsTransferEnd& end, const Context& ctx);

// Runs one transfer under the overall limit, on a context of its own that ends when it returns.
Status runHttpsTransfer(const Context& parent, SteadyClock::duration limit, const std::string& url,
                        const std::function<httpsTransferEnd(const Context&)>& transfer);

// What a backend does: one transfer, moving the bytes; the limit and the result are the client's.
struct httpsBackendOps {
  std::function<httpsTransferEnd(const Context& ctx, const std::string& url, const Header& requestHeader,
                                 const httpsSink& sink)>
      transferOnce;
};

// A backend's client: `get` runs the backend's one transfer through runHttpsTransfer.
httpsClientOps limitedHttpsClientOps(SteadyClock::duration limit, httpsBackendOps backend);

}  // namespace ombrix::http
