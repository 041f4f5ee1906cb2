/*
 * Sends requests to the host's control API over plain HTTP and turns its JSON answers into typed
 * results. The two POST calls share postJSON, which reports a failed request as the host not
 * answering. An "error" text in an answer becomes a failed Result, so callers have a single
 * failure path for both transport and host errors.
 */
#include "host/control.h"

#include <chrono>

#include "http/client.h"

namespace ombrix::host {

namespace {

std::string url(std::string_view address, std::string_view path) {
  return "http://" + std::string(address) + std::string(path);
}

// Sets no time limit of its own: the caller's context has to carry one.
Result<http::clientResponse> postJSON(const Context& ctx, std::string_view address, std::string_view path,
                                      const json::object& body) {
  http::Header h;
  h.set("Content-Type", "application/json");
  auto resp = http::request(ctx, "POST", url(address, path), json::encode(body), h);
  if (!resp) return failWrap(kHostNotAnswering, resp.error());
  return resp;
}

}  // namespace

// A failed request keeps its plain error here, while a body that is not a JSON object is reported
// under "health".
Result<json::object> hostHealth(const Context& ctx, std::string_view address) {
  auto [c, cancel] = withTimeout(ctx, std::chrono::seconds(2));
  ScopedCancel guard(cancel);
  auto resp = http::request(c, "GET", url(address, "/health"));
  if (!resp) return fail(resp.error());
  auto obj = json::parseObject(resp->body);
  if (!obj) return failWrap("health", obj.error());
  return std::move(*obj);
}

Result<bool> hostSubmitPIN(const Context& ctx, const std::string& pin, const std::string& ip,
                           std::string_view address) {
  json::object body;
  body["pin"] = pin;
  body["ip"] = ip;
  auto resp = postJSON(ctx, address, "/pin", body);
  if (!resp) return fail(resp.error());
  auto obj = json::parseObject(resp->body);
  if (!obj) return fail(obj.error());
  bool paired = false;
  std::string error;
  if (auto st = json::readBool(*obj, "paired", paired); !st) return fail(st.error());
  if (auto st = json::readString(*obj, "error", error); !st) return fail(st.error());
  // A true "paired" wins over any error text. False with no error is a valid answer, returned as
  // false and not as a failure; only false with a text fails.
  if (paired || error.empty()) return paired;
  return fail(error);
}

Result<int64_t> hostUnpair(const Context& ctx, const std::string& name, std::string_view address) {
  auto [c, cancel] = withTimeout(ctx, std::chrono::seconds(10));
  ScopedCancel guard(cancel);
  json::object body;
  body["name"] = name;
  auto resp = postJSON(c, address, "/unpair", body);
  if (!resp) return fail(resp.error());
  auto obj = json::parseObject(resp->body);
  if (!obj) return fail(obj.error());
  int64_t removed = 0;
  std::string error;
  if (auto st = json::readInt(*obj, "removed", removed); !st) return fail(st.error());
  if (auto st = json::readString(*obj, "error", error); !st) return fail(st.error());
  // The error is checked before the count is returned, so a count sent along with an error is
  // dropped.
  if (!error.empty()) return fail(error);
  return removed;
}

}  // namespace ombrix::host
