// The helper process's central record and its API: the token check in front of every route.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "helper/drop/drop_session.h"
#include "helper/outbox/outbox_item.h"
#include "helper/drop/partial_record.h"
#include "base/clock.h"
#include "helper/desktop/user_shell.h"
#include "http/handler.h"
#include "http/router.h"
#include "shared/helper_slot.h"

namespace ombrix::helper {


struct helperDeps {
  std::string token;
  Logger& log;
  const Clock& clock;
  userShellOps shell;
  std::function<std::string()> username;  // USERNAME, empty when unset
  std::string folder;                      // the helper's private folder; nothing is recorded there when empty
};

class userHelper {
 public:
  explicit userHelper(helperDeps deps);
  userHelper(const userHelper&) = delete;
  userHelper& operator=(const userHelper&) = delete;

  // The next id of either kind, "d%d" or "o%d"; mu_ held.
  std::string nextIdLocked(char kind) { return kind + std::to_string(++nextID_); }

  void handleStatus(http::ResponseWriter& w, http::Request& r);
  void handleDropBegin(http::ResponseWriter& w, http::Request& r);
  void handleDropFile(http::ResponseWriter& w, http::Request& r);
  void handleDropHave(http::ResponseWriter& w, http::Request& r);
  void handleDropDir(http::ResponseWriter& w, http::Request& r);
  void handleDropFinish(http::ResponseWriter& w, http::Request& r);
  void handleOutboxAdd(http::ResponseWriter& w, http::Request& r);
  void handleOutboxList(http::ResponseWriter& w, http::Request& r);
  void handleOutboxFile(http::ResponseWriter& w, http::Request& r);
  void handleOutboxDone(http::ResponseWriter& w, http::Request& r);

  // Registers this record's routes.
  Status addRoutes(http::Router& router);
  // At start, before serving: takes over the drops an earlier helper left open and not expired, with
  // their ids; the number taken, or why the file of open drops could not be read.
  Result<size_t> restoreDrops();
  // At start, before serving and after restoreDrops: removes the partial files an earlier helper left
  // behind, but those of a drop that is open again, which the Mac can go on with.
  partialRecord::sweepResult removeLeftPartials();

  const helperDeps& deps() const { return d_; }

 private:
  // The open drop under this id; null when it names nothing.
  std::shared_ptr<dropSession> drop(const std::string& id);
  struct dropTarget {
    std::shared_ptr<dropSession> session;
    std::string path;  // the full path under the drop's folder
    bool topLevel = false;  // the path names a top-level item itself
  };
  // The drop named by the request's id and the path its "path" query names; when either fails, the
  // reply (404 for an unknown drop, 400 with the reason) is written and nullopt returned.
  std::optional<dropTarget> requestedDropTarget(http::ResponseWriter& w, http::Request& r);
  std::string dropFolder(const Context& ctx);
  void revealInExplorer(const std::string& path);
  // A piece of a file, the request carrying Content-Range.
  void dropPiece(http::ResponseWriter& w, http::Request& r, const dropTarget& requested, const std::string& range);
  // Moves a complete partial file to its target: a top-level item never replaces what is not this
  // drop's own. Writes the failure's reply (409 for a name taken meanwhile, 500) and returns false.
  // pieces: the file's size when it came in pieces (the Mac may ask about it later), else -1.
  bool placeFile(http::ResponseWriter& w, const dropTarget& requested, const std::string& partial, int64_t pieces);
  // Writes the open drops to their file (nothing when the helper has no folder).
  void saveDrops();
  // Ends drops: their partial files are removed, their names given back once the last reference goes.
  void endDrops(const std::vector<std::pair<std::string, std::shared_ptr<dropSession>>>& ended);
  // Where a listed file of a queued item is; knownItem tells whether the id names one.
  std::optional<servedPath> outboxFilePath(const std::string& id, const std::string& path, bool& knownItem);

  helperDeps d_;
  nameReservations names_;  // before drops_: the sessions give their names back to it
  partialRecord partials_;
  std::mutex storeMu_;  // the file of open drops; taken before mu_, never while mu_ is held
  std::mutex mu_;  // drops_, uploading_, outbox_, nextID_, and each drop's file count
  std::map<std::string, std::shared_ptr<dropSession>, std::less<>> drops_;
  std::set<std::string> uploading_;  // destination paths being written right now
  std::vector<outboxItem> outbox_;  // in the order queued
  int64_t nextID_ = 0;
};

// Routes that other parts of the helper register beside this record's.
using routeAdder = std::function<Status(http::Router&)>;

// The router with every route, behind the token check: a request whose X-Ombrix-Token is not exactly
// the token gets 403 {"error":"bad token"} whatever its path.
Result<http::Handler> helperRoutes(userHelper& h, const std::vector<routeAdder>& more);
http::Handler tokenCheck(std::string token, http::Handler next);

}  // namespace ombrix::helper
