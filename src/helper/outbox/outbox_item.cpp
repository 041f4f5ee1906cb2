#include "helper/outbox/outbox_item.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/strings.h"
#include "base/timefmt.h"
#include "helper/fs_path.h"
#include "helper/drop/names.h"
#include "helper/drop/simple_fold.h"

namespace ombrix::helper {
namespace {

namespace fs = std::filesystem;

// A path cleaned lexically: "." and ".." elements resolved, doubled and trailing separators dropped.
fs::path cleanPath(const std::string& p) {
  fs::path cleaned = platform::toPath(p).lexically_normal();
  if (!cleaned.has_filename() && cleaned.has_parent_path() && cleaned != cleaned.root_path())
    cleaned = cleaned.parent_path();
  return cleaned;
}

// Why an entry inside a sent folder cannot be listed, empty when it can. The Mac asks for a file by
// its listed path, UTF-8 with "/" between names, so the name must be UTF-8 that gives this very entry
// back, and a backslash in it would read as a separator.
std::string unlistable(const fs::path& name, const std::string& utf8) {
  if (!isValidUtf8(utf8) || platform::toPath(utf8).native() != name.native()) return "its name is not valid Unicode";
  if (utf8.find('\\') != std::string::npos) return "its name holds a backslash";
  return {};
}

void noteLeftOut(outboxItem& item, const std::string& rel, const std::string& why) {
  if (item.leftOut.size() < kMaxLeftOutNotes) item.leftOut.push_back(rel + ": " + why);
  item.leftOutCount++;
}

// The folder's entries in ascending byte order of their UTF-8 names; unreadable ones are left out.
std::vector<std::pair<std::string, fs::directory_entry>> sortedEntries(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::directory_entry>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    out.emplace_back(platform::fromPath(it->path().filename()), *it);
    it.increment(ec);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Everything below a sent folder, depth first, without recursion so no tree is too deep for it.
void walkFolder(const fs::path& top, const std::string& name, outboxItem& item) {
  struct level {
    std::vector<std::pair<std::string, fs::directory_entry>> entries;
    size_t next = 0;
    std::string rel;
  };
  std::vector<level> stack;
  stack.push_back({sortedEntries(top), 0, name});
  while (!stack.empty()) {
    level& l = stack.back();
    if (l.next == l.entries.size()) {
      stack.pop_back();
      continue;
    }
    auto& [entryName, entry] = l.entries[l.next++];
    std::string rel = l.rel + "/" + entryName;
    std::error_code ec;
    auto st = entry.symlink_status(ec);
    if (ec) continue;
    bool dir = fs::is_directory(st);
    if (!dir && !fs::is_regular_file(st)) continue;  // links, devices, pipes
    if (std::string why = unlistable(entry.path().filename(), entryName); !why.empty()) {
      noteLeftOut(item, rel, why);  // a folder goes with all it holds
      continue;
    }
    if (dir) {
      item.Dirs.push_back(rel);
      auto children = sortedEntries(entry.path());
      stack.push_back({std::move(children), 0, rel});  // l is not used after this
    } else {
      auto size = entry.file_size(ec);
      if (ec) continue;
      item.Files.push_back({rel, static_cast<int64_t>(size)});
      item.abs[rel] = platform::fromPath(entry.path());
      item.Total += static_cast<int64_t>(size);
    }
  }
}

// Why a sent path cannot be an item's top-level entry, empty when it can: a root or a path ending in
// "." or ".." has no name of its own to list it under.
std::string nameless(const std::string& given, const fs::path& cleaned) {
  if (cleaned.has_root_path() && cleaned.relative_path().empty())
    return "cannot send " + given + ": it is a whole drive; send the folders and files on it instead";
  if (cleaned.filename() == "." || cleaned.filename() == "..")
    return "cannot send " + given + ": it has no name of its own; send it by its full path";
  return {};
}

}  // namespace

Result<outboxItem> buildOutboxItem(const std::vector<std::string>& paths, TimePoint wall, MonoTime mono) {
  outboxItem item;
  item.Created = wall;
  item.queued = mono;
  std::set<std::string> topNames;  // folded
  for (const auto& p : paths) {
    fs::path cleaned = cleanPath(p);
    if (std::string why = nameless(p, cleaned); !why.empty()) return fail(Error(why));
    std::error_code ec;
    auto st = fs::status(cleaned, ec);
    if (ec || !fs::exists(st)) {
      std::error_code why = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
      return fail(Error("stat " + platform::fromPath(cleaned) + ": " + why.message(), why.value()));
    }
    std::string base = platform::fromPath(cleaned.filename());
    std::string name = base;
    for (uint64_t n = 2; topNames.contains(foldCase(name)); ++n) name = numberedName(base, n);
    topNames.insert(foldCase(name));
    item.roots[name] = platform::fromPath(cleaned);
    if (fs::is_directory(st)) {
      item.Dirs.push_back(name);
      walkFolder(cleaned, name, item);
      continue;
    }
    auto size = fs::file_size(cleaned, ec);
    if (ec) return fail(Error("stat " + platform::fromPath(cleaned) + ": " + ec.message(), ec.value()));
    item.Files.push_back({name, static_cast<int64_t>(size)});
    item.abs[name] = platform::fromPath(cleaned);
    item.Total += static_cast<int64_t>(size);
  }
  std::sort(item.Dirs.begin(), item.Dirs.end());
  return item;
}

std::optional<servedPath> servedPathOf(const outboxItem& item, const std::string& rel) {
  if (!item.abs.contains(rel)) return std::nullopt;
  size_t cut = rel.find('/');
  auto root = item.roots.find(rel.substr(0, cut));
  if (root == item.roots.end()) return std::nullopt;
  servedPath p{root->second, {}};
  if (cut != std::string::npos) p.below = splitString(std::string_view(rel).substr(cut + 1), '/');
  return p;
}

json::value outboxItemJSON(const outboxItem& item) {
  json::object o;
  o["id"] = item.ID;
  o["created"] = formatRFC3339Nano(item.Created);
  if (item.Files.empty()) {
    o["files"] = nullptr;
  } else {
    json::array files;
    for (const auto& f : item.Files) {
      json::object fo;
      fo["path"] = f.Path;
      fo["size"] = f.Size;
      files.push_back(std::move(fo));
    }
    o["files"] = std::move(files);
  }
  if (item.Dirs.empty()) {
    o["dirs"] = nullptr;
  } else {
    json::array dirs;
    for (const auto& d : item.Dirs) dirs.emplace_back(d);
    o["dirs"] = std::move(dirs);
  }
  o["total_bytes"] = item.Total;
  return o;
}

}  // namespace ombrix::helper
