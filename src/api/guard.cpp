// Only the Mac's app, on the cable's network, reaches the Box API.
#include "api/guard.h"

#include <string>

#include "base/ip.h"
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

void refuse(http::ResponseWriter& w, const char* why) {
  // Nothing more of a refused caller is read: not the rest of its body, not a next request.
  w.header().set("Connection", "close");
  writeError(w, 403, why);
}

}  // namespace

bool callerOnLink(const Config& cfg, std::string_view remoteAddr) {
  std::string_view host = splitHost(remoteAddr);
  if (host.empty() || !cfg.onLink(host)) return false;
  auto own = cfg.boxIP();
  auto caller = parseIPv4(host);
  return own && caller && *caller != *own;
}

bool hostIsTheBox(const Config& cfg, std::string_view host) {
  auto own = cfg.boxIP();
  if (!own) return false;
  std::string box = formatIPv4(*own);
  if (!host.starts_with(box)) return false;
  std::string_view port = host.substr(box.size());
  if (port.empty()) return true;
  if (port.size() < 2 || port.size() > 6 || port[0] != ':') return false;
  return port.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<http::addressReply> answerOffLink(const Config& cfg, std::string_view remoteAddr) {
  if (callerOnLink(cfg, remoteAddr)) return std::nullopt;
  json::object o;
  o["error"] = "not on the box link";
  return http::addressReply{"403 Forbidden", "application/json", json::encode(o) + "\n"};
}

http::Handler onlyFromLink(const Config& cfg, http::Handler next) {
  return [&cfg, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!callerOnLink(cfg, r.remoteAddr)) return refuse(w, "not on the box link");
    // The Mac's app names the box by its address and sends no Origin; a browser's page does either.
    if (!hostIsTheBox(cfg, r.host)) return refuse(w, "the request does not name the box's address");
    if (r.header.has("Origin")) return refuse(w, "requests from web pages are not served");
    next(w, r);
  };
}

}  // namespace ombrix::api
