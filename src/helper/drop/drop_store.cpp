#include "helper/drop/drop_store.h"

#include <charconv>

#include "base/json.h"

namespace ombrix::helper {

std::string encodeDrops(const storedDrops& d) {
  json::array list;
  for (const auto& s : d.drops) {
    json::object o;
    o["id"] = s.id;
    o["dest"] = s.dest;
    o["created"] = s.createdMs;
    o["first"] = s.first;
    o["files"] = s.files;
    json::object names;
    for (const auto& [requested, final] : s.names) names[requested] = final;
    o["names"] = std::move(names);
    json::array landed;
    for (const auto& l : s.landed) landed.emplace_back(l);
    o["landed"] = std::move(landed);
    json::object completed;
    for (const auto& [path, bytes] : s.completed) completed[path] = bytes;
    o["completed"] = std::move(completed);
    list.emplace_back(std::move(o));
  }
  json::object top;
  top["next"] = d.next;
  top["drops"] = std::move(list);
  return json::encode(top);
}

Result<storedDrops> decodeDrops(std::string_view text) {
  auto top = json::parseObject(text);
  if (!top) return fail(top.error());
  storedDrops out;
  if (auto st = json::readInt(*top, "next", out.next, 0); !st) return fail(st.error());
  const json::value* list = top->if_contains("drops");
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return fail("json: cannot unmarshal " + json::kindName(*list) + " into field drops");
  for (const auto& v : list->get_array()) {
    if (!v.is_object()) return fail("json: cannot unmarshal " + json::kindName(v) + " into a drop");
    const auto& o = v.get_object();
    storedDrop s;
    for (auto [key, field] : {std::pair{"id", &s.id}, {"dest", &s.dest}, {"first", &s.first}})
      if (auto st = json::readString(o, key, *field); !st) return fail(st.error());
    if (auto st = json::readInt(o, "created", s.createdMs); !st) return fail(st.error());
    if (auto st = json::readInt(o, "files", s.files, 0); !st) return fail(st.error());
    if (auto st = json::readStringList(o, "landed", s.landed); !st) return fail(st.error());
    if (const auto* names = o.if_contains("names"); names && names->is_object()) {
      for (const auto& [k, final] : names->get_object()) {
        if (!final.is_string()) return fail("json: cannot unmarshal " + json::kindName(final) + " into a final name");
        s.names.insert_or_assign(std::string(k), std::string(final.get_string()));
      }
    } else if (names && !names->is_null()) {
      return fail("json: cannot unmarshal " + json::kindName(*names) + " into field names");
    }
    if (const auto* done = o.if_contains("completed"); done && done->is_object()) {
      for (const auto& [k, bytes] : done->get_object()) {
        if (!bytes.is_int64() || bytes.get_int64() < 0)
          return fail("json: cannot unmarshal " + json::kindName(bytes) + " into a file size");
        s.completed.insert_or_assign(std::string(k), bytes.get_int64());
      }
    } else if (done && !done->is_null()) {
      return fail("json: cannot unmarshal " + json::kindName(*done) + " into field completed");
    }
    if (idNumber(s.id) <= 0 || s.id[0] != 'd' || s.dest.empty() || s.names.empty())
      return fail("a drop without its id, folder or names");
    out.drops.push_back(std::move(s));
  }
  return out;
}

int64_t idNumber(std::string_view id) {
  if (id.size() < 2 || (id[0] != 'd' && id[0] != 'o')) return 0;
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(id.data() + 1, id.data() + id.size(), n);
  if (ec != std::errc() || ptr != id.data() + id.size() || n <= 0) return 0;
  return n;
}

}  // namespace ombrix::helper
