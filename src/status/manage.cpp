// The sleep rule applied by the tick, the settings endpoint and restart/shutdown.
#include <algorithm>
#include <string>

#include "http/write_json.h"
#include "shared/boxsettings.h"
#include "status/api.h"
#include "status/power.h"
#include "status/request_body.h"

namespace ombrix::status {

void applyPower(const powerRuleParts& p, const Context& ctx, bool linkUp) {
  // Never sleep while the Mac is plugged in.
  int64_t wanted = linkUp ? 0 : p.settings.get().UnpluggedSleepMinutes;
  if (wanted == p.appliedStandby) return;
  if (auto st = p.power.setStandbyTimeout(ctx, wanted); !st) {
    p.errors.note("power: " + st.error().text());
    return;
  }
  if (wanted != 0) {
    p.log.Printf("power: box sleeps after {} idle minutes while unplugged", wanted);
  } else {
    p.log.Printf("power: sleep off (Mac plugged in, or set to never)");
  }
  p.appliedStandby = static_cast<int>(wanted);
}

void handleSettings(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  constexpr std::string_view kKey = "unplugged_sleep_minutes";
  auto doc = decodeOneValue(r, 4096);
  if (!doc) return writeError(w, 400, "invalid JSON");

  int64_t minutes = p.settings.get().UnpluggedSleepMinutes;
  // A JSON null decodes into nothing, like an empty object.
  if (!doc->is_null()) {
    if (!doc->is_object()) return writeError(w, 400, "invalid JSON");
    const json::value* v = json::member(doc->get_object(), kKey);
    if (v && !v->is_null()) {
      int64_t asked = 0;
      if (!json::readInt(doc->get_object(), kKey, asked)) return writeError(w, 400, "invalid JSON");
      if (!allowedSleepMinutes(asked)) return writeError(w, 400, "unsupported sleep time");
      minutes = asked;
    }
  }

  if (auto st = p.settings.set(minutes); !st) return writeError(w, 500, st.error().text());
  p.log.Printf("settings: unplugged sleep set to {} minutes", minutes);
  json::object reply;
  reply.emplace(kKey, minutes);
  writeJSON(w, 200, reply);
}

void handlePower(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  std::string action = r.pathValue("action");
  if (action != "restart" && action != "shutdown")
    return writeError(w, 400, "action must be restart or shutdown");
  p.log.Printf("power: {} requested by {}", action, r.remoteAddr);
  if (auto st = p.power.powerAction(r.ctx, action); !st) return writeError(w, 500, st.error().text());
  json::object reply;
  reply.emplace("ok", true);
  writeJSON(w, 200, reply);
}

}  // namespace ombrix::status
