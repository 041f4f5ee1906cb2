// The install's operations over the updater, and the endpoints over it.
#include "platform/files.h"
#include "shared/config.h"
#include "updates/install_api.h"

namespace ombrix::updates {

installDeps installDepsFor(updater& u) {
  installDeps d;
  d.log = &u.log();
  d.updateFeed = u.config().UpdateFeed;
  d.downloadDir = platform::joinPath(dataDir(), "update");
  d.forcedCheck = [&u](const Context& ctx) { return u.check(ctx, true); };
  d.download = [&u](const Context& ctx, const release& r, const std::string& dest, double weight) {
    return u.download(ctx, r, dest, weight);
  };
  d.setStatus = [&u](const std::function<void(updateStatus&)>& change) { u.setStatus(change); };
  d.clearLatest = [&u] { u.clearLatest(); };
  d.putInPlace = [&u](const Context& ctx, const componentInfo& c, const std::string& file, const std::string& v) {
    return putInPlace(ctx, u.log(), c, file, v);
  };
  // Owned by the updater, which joins it; the task ends on its own time-out at the latest. Without a
  // thread to spare the request waits for it.
  d.spawn = [&u](std::function<void()> task) {
    if (!u.tasks().spawn(task)) task();
  };
  return d;
}

void handleStartUpdate(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  startUpdate(p.log, installDepsFor(p.updates), [&u = p.updates] { return toJSON(u.currentStatus()); }, w, r);
}

void handleUpdateStatus(const endpointParts& p, http::ResponseWriter& w, http::Request&) {
  reportUpdateStatus([&u = p.updates] { return toJSON(u.currentStatus()); }, w);
}

}  // namespace ombrix::updates
