#include "helper/helper.h"

#include "helper/fs_path.h"
#include "platform/files.h"
#include "helper/token.h"
#include "http/write_json.h"

namespace ombrix::helper {

userHelper::userHelper(helperDeps deps)
    : d_(std::move(deps)), partials_(d_.folder.empty() ? std::string() : platform::joinPath(d_.folder, kPartialRecordName)) {}

void userHelper::handleStatus(http::ResponseWriter& w, http::Request&) {
  json::object o;
  o["ok"] = true;
  // The username function is optional; without one the field is an empty string.
  o["user"] = d_.username ? d_.username() : std::string();
  writeJSON(w, 200, o);
}

Status userHelper::addRoutes(http::Router& router) {
  struct route {
    const char* pattern;
    void (userHelper::*handler)(http::ResponseWriter&, http::Request&);
  };
  const route table[] = {
      {"GET /status", &userHelper::handleStatus},
      {"POST /drop", &userHelper::handleDropBegin},
      {"PUT /drop/{id}/file", &userHelper::handleDropFile},
      {"GET /drop/{id}/file", &userHelper::handleDropHave},
      {"POST /drop/{id}/dir", &userHelper::handleDropDir},
      {"POST /drop/{id}/finish", &userHelper::handleDropFinish},
      {"POST /outbox", &userHelper::handleOutboxAdd},
      {"GET /outbox", &userHelper::handleOutboxList},
      {"GET /outbox/{id}/file", &userHelper::handleOutboxFile},
      {"POST /outbox/{id}/done", &userHelper::handleOutboxDone},
  };
  for (const auto& r : table) {
    auto handler = r.handler;
    if (auto st = router.handle(r.pattern, [this, handler](http::ResponseWriter& w, http::Request& req) {
          (this->*handler)(w, req);
        });
        !st)
      return st;
  }
  return ok();
}

// The returned handler owns its token and the next handler; on a mismatch next is never called.
http::Handler tokenCheck(std::string token, http::Handler next) {
  return [token = std::move(token), next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!tokensEqual(r.header.get(kTokenHeader), token)) {
      writeError(w, 403, "bad token");
      return;
    }
    next(w, r);
  };
}

// The first registration that fails ends the setup, and no handler is returned.
Result<http::Handler> helperRoutes(userHelper& h, const std::vector<routeAdder>& more) {
  http::Router router;
  if (auto st = h.addRoutes(router); !st) return fail(st.error());
  for (const auto& add : more)
    if (auto st = add(router); !st) return fail(st.error());
  return tokenCheck(h.deps().token, router.handler());
}

}  // namespace ombrix::helper
