#include "http/write_json.h"

namespace ombrix {

void writeJSON(http::ResponseWriter& w, int status, const json::value& v) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  std::string text = json::encode(v);
  text.push_back('\n');
  (void)w.write(text);  // the status is already out; a failed write has nobody to tell
}

void writeError(http::ResponseWriter& w, int status, const std::string& message) {
  json::object o;
  o["error"] = message;
  writeJSON(w, status, o);
}

}  // namespace ombrix
