/*
 * Copies JSON values with object members in ascending key order, either through all levels, arrays
 * included, or for one object only. Both entry points share one routine that sorts pointers to the
 * members and inserts copies in that order; the input is not changed.
 */
#include "base/sorted_json.h"

#include <algorithm>
#include <vector>

namespace ombrix::json {

namespace {

template <class Each>
object reorder(const object& o, Each each) {
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(o.size());
  for (const auto& kv : o) members.push_back(&kv);
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  object out;
  out.reserve(members.size());
  // Boost.JSON objects keep insertion order, so inserting in sorted order is enough.
  for (auto* kv : members) out.emplace(kv->key(), each(kv->value()));
  return out;
}

}  // namespace

value sortedKeys(const value& v) {
  if (v.is_object()) return reorder(v.get_object(), [](const value& m) { return sortedKeys(m); });
  if (v.is_array()) {
    array out;
    out.reserve(v.get_array().size());
    for (const auto& item : v.get_array()) out.push_back(sortedKeys(item));
    return out;
  }
  return v;
}

object sortedMembers(const object& o) {
  return reorder(o, [](const value& m) { return m; });
}

}  // namespace ombrix::json
