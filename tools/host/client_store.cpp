/*
 * Keeps the paired clients in memory and mirrors them to a JSON file. The constructor loads the
 * file once; after that each change is made under one mutex, saved, and undone if the save fails,
 * so a failed call leaves the list as it was.
 */
#include "client_store.h"

#include <algorithm>

#include "base/json.h"
#include "base/timefmt.h"
#include "platform/append_file.h"
#include "platform/files.h"

namespace ombrix::host {

namespace {

// A missing or null "clients" gives an empty list, while a wrong type is an error. One bad entry
// fails the whole file, so a partly read list is never used.
Result<std::vector<pairedClient>> decode(std::string_view text) {
  auto obj = json::parseObject(text);
  if (!obj) return fail(obj.error());
  std::vector<pairedClient> out;
  const json::value* list = json::member(*obj, "clients");
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return fail("clients: not a list");
  for (const auto& v : list->as_array()) {
    if (!v.is_object()) return fail("clients: not an object");
    pairedClient c;
    for (auto [key, field] : {std::pair{"name", &c.name}, {"ip", &c.ip}, {"paired_at", &c.pairedAt}})
      if (auto st = json::readString(v.as_object(), key, *field); !st) return fail(st.error());
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

clientStore::clientStore(std::string path, Logger& log) : path_(std::move(path)), log_(log) {
  auto text = platform::readFile(path_);
  if (!text) return;  // no clients yet
  auto clients = decode(*text);
  if (!clients) {
    log_.Printf("host: {} unreadable ({}); kept as {}.bad, starting with no clients", path_, clients.error().text(),
                path_);
    (void)platform::renameReplace(path_, path_ + ".bad");
    return;
  }
  clients_ = std::move(*clients);
}

size_t clientStore::count() {
  std::lock_guard lock(mu_);
  return clients_.size();
}

Status clientStore::save() {
  json::array list;
  for (const auto& c : clients_) {
    json::object o;
    o["name"] = c.name;
    o["ip"] = c.ip;
    o["paired_at"] = c.pairedAt;
    list.push_back(std::move(o));
  }
  json::object doc;
  doc["clients"] = std::move(list);
  return platform::writeFileAtomic(path_, json::encodeIndent(doc, "  ") + "\n");
}

Status clientStore::pair(const std::string& ip) {
  std::lock_guard lock(mu_);
  auto before = clients_;
  // Pairing an address again drops its old entry and adds a new one at the end with a fresh time,
  // so each address appears at most once.
  std::erase_if(clients_, [&](const pairedClient& c) { return c.ip == ip; });
  clients_.push_back({ip, ip, formatRFC3339(SysClock::now())});
  auto st = save();
  if (!st) clients_ = std::move(before);
  return st;
}

Result<int64_t> clientStore::unpair(const std::string& name) {
  std::lock_guard lock(mu_);
  auto before = clients_;
  auto removed = std::erase_if(clients_, [&](const pairedClient& c) { return name.empty() || c.name == name; });
  // Nothing matched, so the file is not rewritten and the caller gets 0 rather than an error.
  if (removed == 0) return 0;
  if (auto st = save(); !st) {
    clients_ = std::move(before);
    return fail(st.error());
  }
  return static_cast<int64_t>(removed);
}

}  // namespace ombrix::host
