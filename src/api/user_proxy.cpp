// The "/v1/user/" subtree goes to the helper in the signed-in user's session.
#include "api/user_proxy.h"

#include <memory>

#include "http/proxy.h"
#include "http/write_json.h"

namespace ombrix::api {

json::object sharingStatus(const helperSlot& helper) {
  json::object o;
  bool available = helper.get().available;
  o["available"] = available;
  if (!available) o["reason"] = "Sign in to Windows on the box to share files, links and the clipboard.";
  return o;
}

// The lambdas keep a reference to the slot and read it on each request, so a sign-in or a new port
// takes effect without rebuilding the handler.
http::Handler userProxy(const helperSlot& helper) {
  http::reverseProxyOptions o;
  o.rewrite = [&helper](const http::Request& in, http::proxyRequest& out) {
    auto t = helper.get();  // read again: the helper may have moved since the request came in
    out.hostPort = "127.0.0.1:" + std::to_string(t.port);
    // Replaces the Host header the caller sent with the loopback address being dialled.
    out.header.set("Host", out.hostPort);
    constexpr std::string_view prefix = "/v1/user";
    // Only the prefix is cut, not the slash after it: "/v1/user/files" becomes "/files".
    out.path = in.path.starts_with(prefix) ? in.path.substr(prefix.size()) : in.path;
    // The token comes from the same read of the slot as the port, so the two belong together.
    out.header.set("X-Ombrix-Token", t.token);
  };
  o.errorHandler = [](http::ResponseWriter& w, http::Request&, const Error& e) {
    writeError(w, 502, "the Ombrix Helper on the box did not answer: " + e.text());
  };
  auto proxy = std::make_shared<http::ReverseProxy>(std::move(o));
  return [&helper, h = proxy->handler()](http::ResponseWriter& w, http::Request& r) {
    if (!helper.get().available) {
      writeError(w, 503, "Sign in to Windows on the box to use sharing.");
      return;
    }
    h(w, r);
  };
}

}  // namespace ombrix::api
