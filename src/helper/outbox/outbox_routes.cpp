// The outbox: POST /outbox, GET /outbox, GET /outbox/{id}/file, POST /outbox/{id}/done.
#include <chrono>

#include "base/json.h"
#include "helper/helper.h"
#include "helper/request_list.h"
#include "helper/outbox/served_file.h"
#include "http/content.h"
#include "http/write_json.h"

namespace ombrix::helper {
namespace {

constexpr size_t kOutboxBodyLimit = 1u << 20;
constexpr auto kOutboxLifetime = std::chrono::hours(24);

}  // namespace

std::optional<servedPath> userHelper::outboxFilePath(const std::string& id, const std::string& path, bool& knownItem) {
  std::lock_guard lock(mu_);
  knownItem = false;
  for (const auto& item : outbox_) {
    if (item.ID != id) continue;
    knownItem = true;
    return servedPathOf(item, path);
  }
  return std::nullopt;
}

void userHelper::handleOutboxAdd(http::ResponseWriter& w, http::Request& r) {
  auto paths = readRequiredList(r, kOutboxBodyLimit, "paths");
  if (!paths) {
    writeError(w, 400, "paths required");
    return;
  }
  auto item = buildOutboxItem(*paths, d_.clock.wallNow(), d_.clock.monoNow());
  if (!item) {
    writeError(w, 400, item.error().text());
    return;
  }
  std::string id;
  size_t files = item->Files.size();
  int64_t total = item->Total;
  std::vector<std::string> leftOut = std::move(item->leftOut);
  size_t leftOutCount = item->leftOutCount;
  {
    std::lock_guard lock(mu_);
    id = nextIdLocked('o');
    item->ID = id;
    outbox_.push_back(std::move(*item));
  }
  for (const auto& note : leftOut) d_.log.Printf("outbox {}: left out {}", id, note);
  if (leftOutCount > leftOut.size()) d_.log.Printf("outbox {}: left out {} more", id, leftOutCount - leftOut.size());
  d_.log.Printf("outbox {}: {} file(s), {} bytes queued for the Mac", id, files, total);
  json::object o;
  o["id"] = id;
  o["files"] = files;
  writeJSON(w, 200, o);
}

void userHelper::handleOutboxList(http::ResponseWriter& w, http::Request&) {
  json::array items;
  {
    std::lock_guard lock(mu_);
    MonoTime now = d_.clock.monoNow();
    std::erase_if(outbox_, [&](const outboxItem& i) { return now - i.queued >= kOutboxLifetime; });
    for (const auto& i : outbox_) items.push_back(outboxItemJSON(i));
  }
  json::object o;
  o["items"] = std::move(items);
  writeJSON(w, 200, o);
}

void userHelper::handleOutboxFile(http::ResponseWriter& w, http::Request& r) {
  bool knownItem = false;
  auto path = outboxFilePath(r.pathValue("id"), r.queryValue("path"), knownItem);
  if (!knownItem) {
    writeError(w, 404, "unknown item");
    return;
  }
  if (!path) {
    writeError(w, 404, "unknown file");
    return;
  }
  auto file = servedFile::open(path->root, path->below);
  if (!file) {
    writeError(w, 404, file.error().text());
    return;
  }
  w.header().set("Content-Type", "application/octet-stream");
  http::serveContent(w, r, "", (*file)->modified(), **file);
}

void userHelper::handleOutboxDone(http::ResponseWriter& w, http::Request& r) {
  std::string id = r.pathValue("id");
  {
    std::lock_guard lock(mu_);
    std::erase_if(outbox_, [&](const outboxItem& i) { return i.ID == id; });
  }
  d_.log.Printf("outbox {}: delivered to the Mac", id);
  json::object o;
  o["ok"] = true;
  writeJSON(w, 200, o);
}

}  // namespace ombrix::helper
