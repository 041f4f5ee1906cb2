/*
 * Builds the JSON description of the box afresh for each request by calling the functions in
 * infoSources, and keeps nothing between requests. handleInfo hands the request's context to
 * boxInfo, which limits it in time and passes it to streamerMember for the health check. Members
 * are added in any order and sorted when the object is complete.
 */
#include "api/info.h"

#include "base/sorted_json.h"
#include "base/version.h"
#include "http/write_json.h"

namespace ombrix::api {

namespace {

json::object streamerMember(const infoParts& p, const Context& ctx) {
  json::object streamer;
  streamer.emplace("version", p.from.hostVersion());
  auto health = p.from.hostHealth(ctx);
  // A failed check is reported as not running and leaves paired_clients out; a successful reply
  // without that member gives null instead.
  if (!health) {
    streamer.emplace("running", false);
  } else {
    streamer.emplace("running", true);
    // Passed through as the host sent it, an object's members in key order as every map the API writes.
    auto it = health->find("paired_clients");
    streamer.emplace("paired_clients", it == health->end() ? json::value(nullptr) : json::sortedKeys(it->value()));
  }
  return json::sortedMembers(streamer);
}

}  // namespace

json::object boxInfo(const infoParts& p, const Context& request) {
  std::string name = p.from.hostName();
  // Only the health check receives this context, so the deadline does not bound the other sources.
  auto [ctx, cancel] = withTimeout(request, kInfoDeadline);
  ScopedCancel guard(cancel);
  json::object streamer = streamerMember(p, ctx);

  json::object o;
  o.emplace("agent_version", kAgentVersion);
  o.emplace("box_ip", p.cfg.BoxIP);
  o.emplace("box_name", name);
  o.emplace("can_update", !p.cfg.UpdateFeed.empty());
  o.emplace("client_ip", p.cfg.ClientIP);
  o.emplace("product", "Ombrix");
  o.emplace("streamer", std::move(streamer));
  o.emplace("windows", p.from.windowsVersion());
  o.emplace("gamepad_driver", p.from.gamepadDriverInstalled());
  auto wake = p.from.wakeAdapters(p.cfg);
  // An empty adapter list is written as null, not as an empty array.
  o.emplace("wake", wake.empty() ? json::value(nullptr) : status::toJSON(wake));
  json::object settings;
  settings.emplace("unplugged_sleep_minutes", p.from.settings().UnpluggedSleepMinutes);
  o.emplace("settings", std::move(settings));
  o.emplace("update", updates::toJSON(p.from.updateStatus()));
  o.emplace("sharing", json::sortedMembers(p.from.sharing()));
  return json::sortedMembers(o);
}

void handleInfo(const infoParts& p, http::ResponseWriter& w, http::Request& r) { writeJSON(w, 200, boxInfo(p, r.ctx)); }

}  // namespace ombrix::api
