// The "/v1/user/" subtree goes to the helper in the signed-in user's session.
#include <memory>

#include "base/json.h"
#include "core/agent.h"
#include "http/proxy.h"
#include "http/write_json.h"

namespace ombrix {

void agent::setHelper(int port, std::string token) {
  std::lock_guard lock(helperMu);
  helperPort_ = port;
  helperToken_ = std::move(token);
}

agent::helperTargetInfo agent::helperTarget() {
  std::lock_guard lock(helperMu);
  return {helperPort_, helperToken_, helperPort_ != 0};
}

json::object agent::sharingStatus() {
  json::object o;
  bool available = helperTarget().available;
  o["available"] = available;
  if (!available) o["reason"] = "Sign in to Windows on the box to share files, links and the clipboard.";
  return o;
}

http::Handler agent::userProxy() {
  http::reverseProxyOptions o;
  o.rewrite = [this](const http::Request& in, http::proxyRequest& out) {
    auto t = helperTarget();  // read again: the helper may have moved since the request came in
    out.hostPort = "127.0.0.1:" + std::to_string(t.port);
    out.header.set("Host", out.hostPort);
    constexpr std::string_view prefix = "/v1/user";
    out.path = in.path.starts_with(prefix) ? in.path.substr(prefix.size()) : in.path;
    out.header.set("X-Ombrix-Token", t.token);
  };
  o.errorHandler = [](http::ResponseWriter& w, http::Request&, const Error& e) {
    writeError(w, 502, "the Ombrix Helper on the box did not answer: " + e.text());
  };
  auto proxy = std::make_shared<http::ReverseProxy>(std::move(o));
  return [this, h = proxy->handler()](http::ResponseWriter& w, http::Request& r) {
    if (!helperTarget().available) {
      writeError(w, 503, "Sign in to Windows on the box to use sharing.");
      return;
    }
    h(w, r);
  };
}

}  // namespace ombrix
