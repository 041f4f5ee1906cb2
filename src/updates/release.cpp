/*
 * Turns the update records into JSON objects, nesting the releases that a check found and leaving
 * out optional members that hold nothing.
 */
#include "updates/release.h"

namespace ombrix::updates {

json::object toJSON(const release& r) {
  json::object o;
  o["version"] = r.Version;
  o["url"] = r.URL;
  if (!r.SHA256.empty()) o["sha256"] = r.SHA256;
  return o;
}

json::object toJSON(const latestReleases& l) {
  json::object o;
  if (l.Agent) o["agent"] = toJSON(*l.Agent);
  if (l.Host) o["host"] = toJSON(*l.Host);
  if (l.Gamepad) o["gamepad"] = toJSON(*l.Gamepad);
  o["checked_at"] = l.CheckedAt;
  if (!l.Errors.empty()) {
    json::array errors;
    for (const auto& e : l.Errors) errors.emplace_back(e);
    o["errors"] = std::move(errors);
  }
  return o;
}

json::object toJSON(const updateStatus& s) {
  json::object o;
  o["state"] = s.State;
  if (!s.Component.empty()) o["component"] = s.Component;
  if (!s.Message.empty()) o["message"] = s.Message;
  // Written even at -1, so a reader sees unknown progress as a value of its own, distinct from 0.
  o["progress"] = s.Progress;
  if (!s.Version.empty()) o["version"] = s.Version;
  return o;
}

}  // namespace ombrix::updates
