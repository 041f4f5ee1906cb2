// The Box API endpoints of the streaming host: pairing, unpairing and the troubleshooting relays.
#include <chrono>
#include <mutex>

#include "base/format.h"
#include "host/api.h"
#include "host/control.h"
#include "host/host.h"
#include "http/client.h"
#include "http/write_json.h"

namespace ombrix::host {

namespace {

// Largest request body, in bytes, that readObject asks for.
constexpr size_t kBodyLimit = 4096;
constexpr size_t kNameLogLimit = 128;

// Compares with '0' to '9' directly, so the locale plays no part: "0042" passes, "42" and "12a4"
// do not.
bool fourDigits(std::string_view pin) {
  if (pin.size() != 4) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

// The IP address of "ip:port" or "[ip]:port"; empty when there is no port to split off.
std::string hostPart(std::string_view remote) {
  // The last colon is the one before the port. "[::1]:80" splits into "[::1]" and loses its
  // brackets, giving "::1"; "::1:80" leaves "::1", which still holds a colon and gives the empty
  // string.
  auto colon = remote.rfind(':');
  if (colon == std::string_view::npos) return "";
  std::string_view host = remote.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  if (host.find(':') != std::string_view::npos) return "";  // IPv6 without brackets: ambiguous
  return std::string(host);
}

Result<json::object> readObject(http::Request& r) {
  auto body = r.readBody(kBodyLimit);
  if (!body) return fail(body.error());
  return json::parseObject(*body);
}

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
void relay(http::ResponseWriter& w, http::Request& r, const std::string& address, std::string_view path,
           std::chrono::seconds timeout, const char* contentType) {
  auto [ctx, cancel] = withTimeout(r.ctx, timeout);
  ScopedCancel guard(cancel);
  auto resp = http::request(ctx, "GET", "http://" + address + std::string(path) + r.rawQuery);
  if (!resp) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(502);
    (void)w.write(std::string(kHostNotAnswering) + ": " + resp.error().text() + "\n");
    return;
  }
  w.header().set("Content-Type", contentType);
  w.writeHeader(200);
  (void)w.write(resp->body);
}
#pragma GCC diagnostic pop

}  // namespace

// Checks the request, takes the pairing lock, then hands the PIN and the caller's IP to the host
// and waits for its verdict. A verdict of "not paired" is still a 200, with "paired" false; 502 is
// for a host that failed or reported an error.
void handlePair(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  std::string pin, name, target;
  auto obj = readObject(r);
  if (!obj || !json::readString(*obj, "pin", pin) || !json::readString(*obj, "name", name) ||
      !json::readString(*obj, "target", target))
    return writeError(w, 400, "invalid JSON");
  if (!fourDigits(pin)) return writeError(w, 400, "pin must be 4 digits");
  if (name.empty()) name = "Mac";
  // The name goes only into the log, so it is cut to 128 bytes instead of being refused.
  if (name.size() > kNameLogLimit) name.resize(kNameLogLimit);
  std::string ip = hostPart(r.remoteAddr);

  // Taken after the checks, so a malformed request gets its 400 even while another pairing runs.
  // The lock is held until the handler returns, which can take the full 60 s below; a second
  // request is therefore turned away with 409 and does not queue.
  std::unique_lock lock(p.pairing, std::try_to_lock);
  if (!lock.owns_lock()) return writeError(w, 409, "pairing already in progress");

  // hostSubmitPIN has no limit of its own, so this is what bounds the wait.
  auto [ctx, cancel] = withTimeout(r.ctx, std::chrono::seconds(60));
  ScopedCancel guard(cancel);
  p.log.Printf("pair: request from {} ({})", ip, goQuote(name));
  auto paired = hostSubmitPIN(ctx, pin, ip, p.state.controlAddress);
  if (!paired) {
    p.log.Printf("pair: Ombrix Host: {}", paired.error().text());
    return writeError(w, 502, paired.error().text());
  }
  p.log.Printf("pair: result for {}: {}", ip, *paired);
  json::object reply;
  reply["paired"] = *paired;
  writeJSON(w, 200, reply);
}

void handleUnpair(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  std::string name;
  auto obj = readObject(r);
  // An empty name must not get through: the host takes it as "remove every client".
  if (!obj || !json::readString(*obj, "name", name) || name.empty()) return writeError(w, 400, "name is required");
  auto removed = hostUnpair(r.ctx, name, p.state.controlAddress);
  if (!removed) return writeError(w, 502, removed.error().text());
  p.log.Printf("pair: removed {} client(s) named {} by request from {}", *removed, goQuote(name), r.remoteAddr);
  json::object reply;
  reply["removed"] = *removed;
  writeJSON(w, 200, reply);
}

// Reads no body, and sends the empty name that handleUnpair refuses. The reply says "ok" and
// leaves out the number removed.
void handleUnpairAll(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  auto removed = hostUnpair(r.ctx, "", p.state.controlAddress);
  if (!removed) return writeError(w, 502, removed.error().text());
  p.log.Printf("pair: all clients unpaired by request from {}", r.remoteAddr);
  json::object reply;
  reply["ok"] = true;
  writeJSON(w, 200, reply);
}

void handleDebugHost(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  // The snapshot takes and releases the state's lock before the health request starts, so a slow
  // host does not hold up the supervisor.
  json::object reply = p.state.snapshot();
  // A failed health check does not fail the request: the reply stays 200 and carries
  // "health_error" in place of "health".
  auto health = hostHealth(r.ctx, p.state.controlAddress);
  if (health)
    reply["health"] = std::move(*health);
  else
    reply["health_error"] = health.error().text();
  writeJSON(w, 200, reply);
}

void handleHostLog(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  relay(w, r, p.state.controlAddress, "/log?", std::chrono::seconds(5), "text/plain; charset=utf-8");
}

// Allowed 30 s, against 5 s for the log.
void handleHostVideoTest(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  relay(w, r, p.state.controlAddress, "/video-test?", std::chrono::seconds(30), "application/json");
}

}  // namespace ombrix::host
