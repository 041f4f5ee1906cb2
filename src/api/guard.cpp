// Only the cable's network reaches the Box API.
#include "api/guard.h"

#include "http/write_json.h"

namespace ombrix::api {
namespace {

// The host of "host:port" or "[host]:port"; empty when the text is not of that form.
std::string_view splitHost(std::string_view hostPort) {
  if (hostPort.starts_with("[")) {
    size_t end = hostPort.find("]:");
    return end == std::string_view::npos ? std::string_view() : hostPort.substr(1, end - 1);
  }
  size_t colon = hostPort.find(':');
  if (colon == std::string_view::npos || hostPort.find(':', colon + 1) != std::string_view::npos) return {};
  return hostPort.substr(0, colon);
}

}  // namespace

bool callerOnLink(const Config& cfg, std::string_view remoteAddr) {
  std::string_view host = splitHost(remoteAddr);
  return !host.empty() && cfg.onLink(host);
}

std::optional<http::addressReply> answerOffLink(const Config& cfg, std::string_view remoteAddr) {
  if (callerOnLink(cfg, remoteAddr)) return std::nullopt;
  json::object o;
  o["error"] = "not on the box link";
  return http::addressReply{"403 Forbidden", "application/json", json::encode(o) + "\n"};
}

http::Handler onlyFromLink(const Config& cfg, http::Handler next) {
  return [&cfg, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!callerOnLink(cfg, r.remoteAddr)) {
      // Nothing more of a refused caller is read: not the rest of its body, not a next request.
      w.header().set("Connection", "close");
      writeError(w, 403, "not on the box link");
      return;
    }
    next(w, r);
  };
}

}  // namespace ombrix::api
