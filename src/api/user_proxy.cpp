// The "/v1/user/" subtree goes to the helper in the signed-in user's session.
#include "api/user_proxy.h"

#include <array>
#include <memory>

#include "http/plain_error.h"
#include "http/proxy.h"
#include "http/write_json.h"

namespace ombrix::api {
namespace {

constexpr const char* kSignInReason = "Sign in to Windows on the box to share files, links and the clipboard.";
constexpr const char* kRestartingReason = "Sharing on the box is restarting; try again in a few seconds.";

struct macRoute {
  std::string_view method, path;  // "{id}" is one segment
};
// The helper routes the Mac calls. The rest, such as queueing a file in the outbox (the box's own
// "Send to", which reaches the helper on loopback), stays on the box.
constexpr std::array<macRoute, 16> kMacRoutes = {{
    {"GET", "/status"},
    {"POST", "/drop"},
    {"PUT", "/drop/{id}/file"},
    {"GET", "/drop/{id}/file"},  // how much of a partial upload the box holds
    {"POST", "/drop/{id}/dir"},
    {"POST", "/drop/{id}/finish"},
    {"POST", "/open-url"},
    {"GET", "/clipboard"},
    {"POST", "/clipboard"},
    {"GET", "/outbox"},
    {"GET", "/outbox/{id}/file"},
    {"POST", "/outbox/{id}/done"},
    {"GET", "/cursor"},
    {"GET", "/xinput"},
    {"POST", "/wallpaper/refresh"},
    {"GET", "/wallpaper"},
}};

// path: the decoded path the helper will see; an id is one segment that names no folder step.
bool pathMatches(std::string_view pattern, std::string_view path) {
  while (!pattern.empty() || !path.empty()) {
    if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    std::string_view want = pattern.substr(0, pattern.find('/'));
    std::string_view got = path.substr(0, path.find('/'));
    if (want == "{id}") {
      if (got.empty() || got == "." || got == "..") return false;
    } else if (want != got) {
      return false;
    }
    pattern.remove_prefix(want.size());
    path.remove_prefix(got.size());
  }
  return true;
}

}  // namespace

bool macMayCall(std::string_view method, std::string_view helperPath) {
  for (const macRoute& r : kMacRoutes) {
    bool methodOK = r.method == method || (method == "HEAD" && r.method == "GET");
    if (methodOK && pathMatches(r.path, helperPath)) return true;
  }
  return false;
}

json::object sharingStatus(const helperSlot& helper) {
  json::object o;
  auto t = helper.get();
  o["available"] = t.available;
  if (!t.available) o["reason"] = t.userSignedIn ? kRestartingReason : kSignInReason;
  return o;
}

http::Handler userProxy(const helperSlot& helper) {
  constexpr std::string_view prefix = "/v1/user";
  http::reverseProxyOptions o;
  o.rewrite = [&helper, prefix](const http::Request& in, http::proxyRequest& out) {
    auto t = helper.get();  // read again: the helper may have moved since the request came in
    out.hostPort = "127.0.0.1:" + std::to_string(t.port);
    out.header.set("Host", out.hostPort);
    out.path = in.path.starts_with(prefix) ? in.path.substr(prefix.size()) : in.path;
    out.header.set(kTokenHeader, t.token);
  };
  // The Mac keeps many requests in flight at once (polls beside transfers): a connection to the
  // helper per request in flight stays open, so that small requests do not pay a connect each.
  o.maxIdlePerHost = 64;
  o.errorHandler = [](http::ResponseWriter& w, http::Request&, const Error& e) {
    writeError(w, 502, "the Ombrix Helper on the box did not answer: " + e.text());
  };
  auto proxy = std::make_shared<http::ReverseProxy>(std::move(o));
  return [&helper, prefix, h = proxy->handler()](http::ResponseWriter& w, http::Request& r) {
    std::string_view path = r.path;
    if (!path.starts_with(prefix) || !macMayCall(r.method, path.substr(prefix.size()))) {
      http::plainError(w, 404, "404 page not found");
      return;
    }
    auto t = helper.get();
    if (!t.available) {
      writeError(w, 503, t.userSignedIn ? kRestartingReason : "Sign in to Windows on the box to use sharing.");
      return;
    }
    h(w, r);
  };
}

}  // namespace ombrix::api
