#include "status/xinput.h"

#include "http/write_json.h"
#include "shared/controllers.h"

namespace ombrix::status {

void handleDebugXInput(const debugParts& p, http::ResponseWriter& w, http::Request&) {
  auto slots = p.platformXInputStates();
  if (!slots) return writeError(w, 500, slots.error().text());
  writeJSON(w, 200, controllersReply(*slots));
}

}  // namespace ombrix::status
