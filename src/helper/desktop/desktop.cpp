/*
 * Serves the desktop routes by calling the functions in platform_ and turning their results into
 * JSON, with 400 for a request it refuses and 500 for a platform call that failed. Wallpaper
 * refreshes start either from a request or from watchScreens(), and both go through wallpaper(),
 * which records the outcome in wallHistory_ under wallMu_. The status route reads a copy of that
 * history. The watcher loops until its context ends, so it needs a thread of its own.
 */
#include "helper/desktop/desktop.h"

#include "base/json.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "http/write_json.h"
#include "shared/controllers.h"

namespace ombrix::helper {

namespace {

// A text shorter than the prefix compares unequal, as substr stops at its end.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Path, screens and error appear only when they hold something; a reader must treat them as
// optional.
json::object refreshJSON(const wallpaperRefresh& e) {
  json::object o;
  o.emplace("at", formatRFC3339Nano(e.at, true));
  o.emplace("reason", e.reason);
  if (!e.path.empty()) o.emplace("path", e.path);
  if (!e.screens.empty()) o.emplace("screens", e.screens);
  if (!e.error.empty()) o.emplace("error", e.error);
  return o;
}

}  // namespace

// Keeps each entry up to its first space: "A 1920x1080, B 800x600" gives "A,B". A new resolution
// alone therefore leaves the key as it was, while a monitor added, removed or listed in another
// order changes it.
std::string screenKey(const std::string& signature) {
  std::string key;
  if (signature.empty()) return key;
  size_t start = 0;
  while (true) {
    size_t end = signature.find(", ", start);
    std::string_view entry = std::string_view(signature).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (start > 0) key += ',';
    key += entry.substr(0, entry.find(' '));
    if (end == std::string::npos) break;
    // Steps over the two characters of ", ".
    start = end + 2;
  }
  return key;
}

// A body of JSON null passes the parsing check with an empty link and is then refused by the
// scheme check. A link with a zero character is refused because the platform openers pass it on as
// a C string, which would end there.
void desktopFeatures::handleOpenURL(http::ResponseWriter& w, http::Request& r) {
  auto body = r.readBody(kMaxOpenURLBodyBytes);
  if (!body) return writeError(w, 400, "invalid JSON");
  auto doc = json::parse(*body);
  if (!doc || !(doc->is_object() || doc->is_null())) return writeError(w, 400, "invalid JSON");
  std::string link;
  if (doc->is_object() && !json::readString(doc->get_object(), "url", link)) return writeError(w, 400, "invalid JSON");
  std::string lower = toLower(link);
  if (!startsWith(lower, "http://") && !startsWith(lower, "https://") && !startsWith(lower, "mailto:")) {
    return writeError(w, 400, "only web and mail links can be opened");
  }
  // The link goes to the system exactly as sent.
  Status opened = link.find('\0') != std::string::npos ? Status(fail("the link holds a zero character"))
                                                       : platform_.openLink(link);
  if (!opened) return writeError(w, 500, opened.error().text());
  log_.Printf("opened a link from the Mac");
  json::object reply;
  reply.emplace("ok", true);
  writeJSON(w, 200, reply);
}

void desktopFeatures::handleCursor(http::ResponseWriter& w, http::Request&) {
  auto visible = platform_.cursorVisible();
  if (!visible) return writeError(w, 500, visible.error().text());
  json::object reply;
  reply.emplace("visible", *visible);
  writeJSON(w, 200, reply);
}

void desktopFeatures::handleXInput(http::ResponseWriter& w, http::Request&) {
  auto states = platform_.xinputStates();
  if (!states) return writeError(w, 500, states.error().text());
  writeJSON(w, 200, controllersReply(*states));
}

wallpaperRefresh desktopFeatures::wallpaper(const std::string& reason) {
  wallpaperRefresh entry;
  entry.at = clock_.wallNow();
  entry.reason = reason;
  // Read before the refresh, so the entry names the monitors found as it began.
  entry.screens = platform_.screenSignature();
  wallpaperOutcome outcome = platform_.refreshWallpaper();
  // The path is kept on failure as well, to show which file was involved.
  entry.path = outcome.path;
  if (!outcome.status) {
    entry.error = outcome.status.error().text();
    log_.Printf("wallpaper: refresh ({}) failed: {}", reason, entry.error);
  } else {
    log_.Printf("wallpaper: refreshed ({}), {}, screens {}", reason, entry.path, entry.screens);
  }
  // Locked only now, so a slow refresh does not hold up readers of the history.
  std::lock_guard lock(wallMu_);
  wallHistory_.push_back(entry);
  // With the limit at 20, the 21st entry drops the oldest.
  if (wallHistory_.size() > kWallpaperHistory) wallHistory_.erase(wallHistory_.begin());
  return entry;
}

std::vector<wallpaperRefresh> desktopFeatures::history() {
  std::lock_guard lock(wallMu_);
  return wallHistory_;
}

void desktopFeatures::handleWallpaperRefresh(http::ResponseWriter& w, http::Request& r) {
  std::string reason = r.queryValue("reason");
  if (reason.empty()) reason = "asked by Ombrix";
  wallpaperRefresh entry = wallpaper(reason);
  if (!entry.error.empty()) return writeError(w, 500, entry.error);
  json::object reply;
  reply.emplace("wallpaper", entry.path);
  reply.emplace("screens", entry.screens);
  writeJSON(w, 200, reply);
}

void desktopFeatures::handleWallpaperStatus(http::ResponseWriter& w, http::Request&) {
  std::vector<wallpaperRefresh> copied = history();
  json::object reply;
  reply.emplace("screens", platform_.screenSignature());
  if (copied.empty()) {
    // Before the first refresh the reply holds null here, not an empty list.
    reply.emplace("refreshes", nullptr);
  } else {
    json::array entries;
    for (const auto& e : copied) entries.push_back(refreshJSON(e));
    reply.emplace("refreshes", std::move(entries));
  }
  writeJSON(w, 200, reply);
}

void desktopFeatures::watchScreens(const Context& ctx) {
  // The monitors present at the start are the baseline, so starting up causes no refresh.
  std::string key = screenKey(platform_.screenSignature());
  bool pending = false;
  MonoTime changedAt{};
  MonoTime next = clock_.monoNow() + kScreenPoll;
  while (!clock_.sleepUntil(ctx, next)) {
    // Counted from the planned time, not from now, so the work of a poll does not shift the
    // rhythm.
    next += kScreenPoll;
    std::string now = screenKey(platform_.screenSignature());
    if (now != key) {
      key = std::move(now);
      pending = true;
      // Each further change restarts the wait. With changes seen at 0.5 s and 1.0 s, the refresh
      // comes at the first poll at least 1.5 s after the second, at about 2.5 s.
      changedAt = clock_.monoNow();
    } else if (pending && clock_.monoNow() - changedAt >= kScreenSettle) {
      pending = false;
      wallpaper("screens changed");
    }
  }
}

// The handlers capture this, so the object must outlive the router's use of them. The first
// pattern that is refused ends the loop, and later ones are not added.
Status desktopFeatures::addRoutes(http::Router& router) {
  const std::pair<const char*, void (desktopFeatures::*)(http::ResponseWriter&, http::Request&)> routes[] = {
      {"POST /open-url", &desktopFeatures::handleOpenURL},
      {"GET /cursor", &desktopFeatures::handleCursor},
      {"GET /xinput", &desktopFeatures::handleXInput},
      {"POST /wallpaper/refresh", &desktopFeatures::handleWallpaperRefresh},
      {"GET /wallpaper", &desktopFeatures::handleWallpaperStatus},
  };
  for (auto [pattern, handler] : routes) {
    if (auto s = router.handle(pattern, [this, handler](auto& w, auto& r) { (this->*handler)(w, r); }); !s) return s;
  }
  return ok();
}

}  // namespace ombrix::helper
