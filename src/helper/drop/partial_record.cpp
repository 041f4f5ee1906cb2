/*
 * Keeps a list of partial files in memory and mirrors it to a JSON file, so that a later process
 * can remove what an earlier one left. Changes to the list are made under one mutex and followed
 * by a rewrite of the whole file through saveLocked. sweep reads the file back, deletes or keeps
 * what it names, and merges the remainder in front of the entries already in memory; it belongs at
 * the start, because entries added before it would be listed in that file as well.
 */
#include "helper/drop/partial_record.h"

#include <algorithm>

#include "base/json.h"
#include "helper/fs_path.h"
#include "helper/drop/part_file.h"
#include "helper/private_files.h"
#include "platform/files.h"
#include "platform/sys_error.h"

namespace ombrix::helper {

std::string encodePartials(const std::vector<partialEntry>& entries) {
  json::array list;
  for (const auto& e : entries) {
    json::object o;
    o["partial"] = e.partial;
    o["target"] = e.target;
    o["drop"] = e.drop;
    if (e.ranged) o["ranged"] = true;
    list.emplace_back(std::move(o));
  }
  json::object top;
  top["partials"] = std::move(list);
  return json::encode(top);
}

Result<std::vector<partialEntry>> decodePartials(std::string_view text) {
  auto top = json::parseObject(text);
  if (!top) return fail(top.error());
  const json::value* list = json::member(*top, "partials");
  std::vector<partialEntry> out;
  // A missing or null list is an empty record, not an error.
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return fail("json: cannot unmarshal " + json::kindName(*list) + " into field partials");
  for (const auto& v : list->get_array()) {
    // One malformed entry fails the whole text, so sweep deletes nothing on the strength of a
    // half-read record.
    if (!v.is_object()) return fail("json: cannot unmarshal " + json::kindName(v) + " into a partial file entry");
    partialEntry e;
    const auto& o = v.get_object();
    const std::pair<const char*, std::string*> fields[] = {{"partial", &e.partial}, {"target", &e.target}, {"drop", &e.drop}};
    for (auto [key, field] : fields)
      if (auto st = json::readString(o, key, *field); !st) return fail(st.error());
    if (auto st = json::readBool(o, "ranged", e.ranged); !st) return fail(st.error());
    out.push_back(std::move(e));
  }
  return out;
}

// The caller holds mu_; taking it here again would deadlock, as std::mutex is not recursive.
Status partialRecord::saveLocked() {
  if (path_.empty()) return ok();
  if (auto st = makePrivateFolder(parentOf(path_)); !st) return st;
  return writePrivateFileAtomic(path_, encodePartials(entries_), flushToDisk::no);
}

Status partialRecord::add(partialEntry entry) {
  std::lock_guard lock(mu_);
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const partialEntry& e) { return e.partial == entry.partial; });
  if (same != entries_.end()) {
    // An identical entry needs no rewrite of the file.
    if (*same == entry) return ok();
    *same = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
  return saveLocked();
}

size_t partialRecord::removeDrop(const std::string& drop) {
  std::lock_guard lock(mu_);
  size_t removed = 0;
  // The predicate deletes the file itself and drops the entry when the file is gone, whether by
  // this call or before it. With one file deleted, one already missing and one refused, removed is
  // 1, gone is 2 and one entry stays.
  auto gone = std::erase_if(entries_, [&](const partialEntry& e) {
    // The suffix test keeps a wrong entry from deleting a finished file.
    if (e.drop != drop || !std::string_view(e.partial).ends_with(kPartialSuffix)) return false;
    int st = removeFileNative(e.partial);
    if (st == 0) ++removed;
    return st == 0 || isNotFoundCode(st);
  });
  if (gone > 0) (void)saveLocked();  // a stale entry names a file that is gone: the next start skips it
  return removed;
}

Status partialRecord::remove(const std::string& partial) {
  std::lock_guard lock(mu_);
  auto gone = std::erase_if(entries_, [&](const partialEntry& e) { return e.partial == partial; });
  if (gone == 0) return ok();
  return saveLocked();
}

// keep runs with mu_ held, so it must not call back into this record.
partialRecord::sweepResult partialRecord::sweep(const std::function<bool(const partialEntry&)>& keep) {
  sweepResult result;
  if (path_.empty()) return result;
  std::lock_guard lock(mu_);
  if (!platform::fileExists(path_)) return result;
  auto text = platform::readFile(path_);
  std::vector<partialEntry> left;
  if (!text) {
    result.errors.push_back(text.error());
  } else if (auto listed = decodePartials(*text); !listed) {
    result.errors.push_back(Error::wrap("read " + path_, listed.error()));
  } else {
    for (auto& e : *listed) {
      if (!std::string_view(e.partial).ends_with(kPartialSuffix)) continue;  // never the record's to remove
      if (keep && keep(e)) {
        left.push_back(std::move(e));
        continue;
      }
      // A file already missing is neither counted nor reported, and its entry is dropped; any
      // other failure keeps the entry for another try.
      int gone = removeFileNative(e.partial);
      if (gone == 0) {
        ++result.removed;
      } else if (!isNotFoundCode(gone)) {
        result.errors.push_back(platform::systemError("remove " + e.partial, gone));
        left.push_back(std::move(e));
      }
    }
  }
  // What this helper adds comes after what an earlier one left.
  left.insert(left.end(), std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
  entries_ = std::move(left);
  if (auto st = saveLocked(); !st) result.errors.push_back(st.error());
  return result;
}

// A copy, so the caller can walk it without the lock while others add and remove.
std::vector<partialEntry> partialRecord::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

}  // namespace ombrix::helper
