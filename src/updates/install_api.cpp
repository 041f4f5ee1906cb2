/*
 * Turns a request body into a call of start and answers without waiting for the install, whose
 * course is then read through the status reply. An unusable body gets 400, a refusal by start 409,
 * and an accepted install 202.
 */
#include "updates/install_api.h"

#include "base/json.h"
#include "http/write_json.h"

namespace ombrix::updates {

namespace {
constexpr size_t kBodyLimit = 4096;
}  // namespace

void startUpdate(Logger& log, const installDeps& deps, const statusReply& current, http::ResponseWriter& w,
                 http::Request& r) {
  std::string component;
  auto body = r.readBody(kBodyLimit);
  if (!body) return writeError(w, 400, "invalid JSON");
  auto obj = json::parseObject(*body);
  if (!obj || !json::readString(*obj, "component", component)) return writeError(w, 400, "invalid JSON");
  if (auto st = start(deps, component); !st) return writeError(w, 409, st.error().text());
  log.Printf("update {}: started by {}", component, r.remoteAddr);
  // The status is read after the task was started, so it may already be past the first message.
  writeJSON(w, 202, current());
}

void reportUpdateStatus(const statusReply& current, http::ResponseWriter& w) { writeJSON(w, 200, current()); }

}  // namespace ombrix::updates
