/*
 * Makes the decisions behind sending files to the box and fetching them from it, without opening a
 * connection or writing a file itself. For sending, planDrop() reads the file system into a list,
 * nextPiece() cuts a file into ranges, and the reply readers tell how much the box holds and
 * whether to go on. For fetching, parseOutbox() reads the list, localTarget() places each path
 * under a folder, and decideFetchStart() and decideReplyUse() settle where to begin and what to do
 * with the reply. No state is kept between calls, so the caller carries offsets and totals from
 * one to the next.
 */
#include "transfer.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

namespace ombrix::mac {

namespace fs = std::filesystem;

namespace {

std::string errText(const std::error_code& ec) { return ec.message(); }

// The name an item is announced under: the last part of its path, as the system writes it.
std::string itemName(const fs::path& p) {
  // Works on the text of the path alone: "a/b/.." becomes "a/" and so names "a". A bare "." or
  // ".." stays as it is, and planDrop() refuses it.
  fs::path clean = p.lexically_normal();
  if (!clean.has_filename()) clean = clean.parent_path();  // "folder/" names the folder
  return clean.filename().string();
}

// Adds a folder's contents to the plan depth first, each folder ahead of what it holds. rel is the
// path under the announced name, joined with "/", while the entry's own path is kept for reading
// the file. A failure leaves the plan half filled, and planDrop() then drops it.
Status walkFolder(const fs::path& folder, const std::string& rel, dropPlan& plan) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // The whole folder is listed before going deeper, so the iterator is closed by then and deep
  // trees don't hold one open per level. An error ends the loop too, which is why ec is checked
  // after it.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return fail("read " + folder.string() + ": " + errText(ec));
  // The system lists entries in no set order; sorting gives the same plan for the same tree.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    const std::string path = rel + "/" + e.path().filename().string();
    // Links inside a folder are not followed: they count as neither folder nor file and are left
    // out, so a link back to a parent can't make the walk endless.
    const auto st = e.symlink_status(ec);
    if (ec) return fail("read " + e.path().string() + ": " + errText(ec));
    if (fs::is_directory(st)) {
      plan.dirs.push_back(path);
      if (auto s = walkFolder(e.path(), path, plan); !s) return s;
    } else if (fs::is_regular_file(st)) {
      const uint64_t size = e.file_size(ec);
      if (ec) return fail("read " + e.path().string() + ": " + errText(ec));
      plan.files.push_back({path, e.path(), size});
      plan.total += size;
    }
  }
  return ok();
}

// Takes digits only, over the whole text: "12x", "-1", an empty text and a value beyond 64 bits
// all give nothing.
std::optional<uint64_t> number(std::string_view s) {
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

Result<dropPlan> planDrop(const std::vector<std::string>& paths) {
  dropPlan plan;
  std::map<std::string, std::string> seen;  // name -> the path that brought it
  for (const auto& given : paths) {
    const fs::path p(given);
    std::error_code ec;
    const auto st = fs::status(p, ec);  // a link given by name is followed
    if (ec || !fs::exists(st)) return fail(given + ": " + (ec ? errText(ec) : "no such file or folder"));
    const std::string name = itemName(p);
    if (name.empty() || name == "." || name == "..") return fail(given + ": not a file or folder name");
    // Items are announced by their last name alone, so a/x and b/x would collide; the stored path
    // lets the message name both.
    if (auto [it, fresh] = seen.emplace(name, given); !fresh)
      return fail("two items are named " + name + " (" + it->second + " and " + given + ")");
    if (fs::is_directory(st)) {
      plan.names.push_back(name);
      plan.dirs.push_back(name);
      if (auto s = walkFolder(p, name, plan); !s) return fail(s.error());
    } else if (fs::is_regular_file(st)) {
      const uint64_t size = fs::file_size(p, ec);
      if (ec) return fail(given + ": " + errText(ec));
      plan.names.push_back(name);
      plan.files.push_back({name, p, size});
      plan.total += size;
    } else {
      return fail(given + ": not a file or folder");
    }
  }
  return plan;
}

std::string queryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that bytes above 127 give a valid index into hex: the UTF-8 bytes C3 A9 become
  // "%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string piece::contentRange(uint64_t total) const {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

// Both ends of a piece are inclusive: with 8 of 10 bytes held and pieces of 4, the next is 8 to 9.
// Taking the smaller of piece and remainder first also keeps the sum from overflowing. An empty
// file has no piece at all.
std::optional<piece> nextPiece(uint64_t have, uint64_t total, uint64_t pieceSize) {
  if (have >= total || pieceSize == 0) return std::nullopt;
  return piece{have, have + std::min(pieceSize, total - have) - 1};
}

Result<uint64_t> parseHave(const std::string& body, uint64_t total) {
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(body, ec);
  const auto* have = !ec && v.is_object() ? v.as_object().if_contains("have") : nullptr;
  // Boost.JSON stores a whole number as int64 when it fits and as uint64 only above that, so both
  // kinds must be accepted.
  if (!have || !(have->is_uint64() || (have->is_int64() && have->as_int64() >= 0)))
    return fail("the box's reply holds no byte count: " + body.substr(0, 200));
  const uint64_t n = have->is_uint64() ? have->as_uint64() : static_cast<uint64_t>(have->as_int64());
  // A count above the total would look like a finished file to nextPiece(), so it is refused here.
  if (n > total) return fail("the box has " + std::to_string(n) + " bytes of a " + std::to_string(total) + "-byte file");
  return n;
}

// Accepts two shapes of reply: a running count in "have", or a "bytes" value that equals the
// total, which means the file is complete. A "bytes" value that differs is no answer, so nothing
// is returned.
std::optional<uint64_t> heldAfterPiece(const std::string& body, uint64_t total) {
  if (auto have = parseHave(body, total)) return *have;
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(body, ec);
  const auto* bytes = !ec && v.is_object() ? v.as_object().if_contains("bytes") : nullptr;
  if (bytes && ((bytes->is_uint64() && bytes->as_uint64() == total) ||
                (bytes->is_int64() && bytes->as_int64() >= 0 && static_cast<uint64_t>(bytes->as_int64()) == total)))
    return total;
  return std::nullopt;
}

pieceReply decidePieceReply(int status, const std::string& body) {
  if (status >= 200 && status <= 299) return pieceReply::go;
  if (status == 500 || status == 502 || status == 503) return pieceReply::again;
  // A conflict is worth another try only if the reply carries "have" or says an upload is still
  // running; other conflicts end as failed.
  if (status != 409) return pieceReply::failed;
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return pieceReply::failed;
  const auto& o = v.as_object();
  const auto* error = o.if_contains("error");
  if (o.contains("have") || (error && error->is_string() && error->as_string() == "an upload to this path is already running"))
    return pieceReply::again;
  return pieceReply::failed;
}

// One malformed item fails the whole list rather than being dropped. An id and each file's path
// and size are required; a missing date becomes empty text, a missing total 0, and absent files or
// folders leave their lists empty.
Result<std::vector<outboxEntry>> parseOutbox(const std::string& body) {
  namespace json = boost::json;
  boost::system::error_code ec;
  const json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return fail("the box's outbox list is not a JSON object");
  const auto* items = v.as_object().if_contains("items");
  if (!items || !(items->is_array() || items->is_null())) return fail("the box's outbox list has no items");
  std::vector<outboxEntry> out;
  // A null list counts as an empty one, not as an error.
  if (items->is_null()) return out;
  auto text = [](const json::object& o, const char* k) -> std::optional<std::string> {
    const auto* m = o.if_contains(k);
    if (!m || !m->is_string()) return std::nullopt;
    return std::string(m->as_string());
  };
  auto count = [](const json::object& o, const char* k) -> std::optional<uint64_t> {
    const auto* m = o.if_contains(k);
    if (!m) return std::nullopt;
    if (m->is_uint64()) return m->as_uint64();
    if (m->is_int64() && m->as_int64() >= 0) return static_cast<uint64_t>(m->as_int64());
    return std::nullopt;
  };
  for (const auto& it : items->as_array()) {
    if (!it.is_object()) return fail("an outbox item is not a JSON object");
    const auto& o = it.as_object();
    outboxEntry e;
    auto id = text(o, "id");
    if (!id || id->empty()) return fail("an outbox item has no id");
    e.id = *id;
    e.created = text(o, "created").value_or("");
    e.total = count(o, "total_bytes").value_or(0);
    if (const auto* fl = o.if_contains("files"); fl && fl->is_array()) {
      for (const auto& f : fl->as_array()) {
        if (!f.is_object()) return fail("outbox item " + e.id + ": a file is not a JSON object");
        auto path = text(f.as_object(), "path");
        auto size = count(f.as_object(), "size");
        if (!path || !size) return fail("outbox item " + e.id + ": a file without path or size");
        e.files.push_back({*path, *size});
      }
    }
    if (const auto* dl = o.if_contains("dirs"); dl && dl->is_array()) {
      for (const auto& d : dl->as_array()) {
        if (!d.is_string()) return fail("outbox item " + e.id + ": a folder is not a text");
        e.dirs.emplace_back(d.as_string());
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Builds the path part by part and refuses any part that could climb out of dir or stand for
// nothing, so the caller gets either a path spelled below dir or an error.
Result<fs::path> localTarget(const fs::path& dir, const std::string& boxPath) {
  if (boxPath.empty()) return fail("the box named an empty path");
  if (boxPath.find('\0') != std::string::npos || boxPath.find('\\') != std::string::npos)
    return fail("the box named a path this Mac does not take: " + boxPath);
  if (boxPath.front() == '/') return fail("the box named an absolute path: " + boxPath);
  fs::path out = dir;
  size_t start = 0;
  // Running while start equals the size gives "a/" a last, empty part, which is refused. For "a/b"
  // the parts start at 0 and 2, and start then becomes 4, past the size of 3.
  while (start <= boxPath.size()) {
    const size_t slash = std::min(boxPath.find('/', start), boxPath.size());
    const std::string part = boxPath.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return fail("the box named a path outside the folder: " + boxPath);
    out /= part;
    start = slash + 1;
  }
  return out;
}

fs::path partialName(const fs::path& target) {
  fs::path p = target;
  // Appends to the file name itself where /= would add a level, so a.txt gives
  // a.txt.ombrix-partial in the same folder.
  p += ".ombrix-partial";
  return p;
}

fs::path partialDateName(const fs::path& target) {
  fs::path p = target;
  p += ".ombrix-partial-date";
  return p;
}

// A file counts as fetched by its size alone, and only with no partial beside it. A partial is
// resumed only when dated. One longer than the listed size is still offered as the offset;
// decideReplyUse() sorts that out from the reply.
fetchStart decideFetchStart(std::optional<uint64_t> finalSize, std::optional<uint64_t> partialSize,
                            uint64_t listedSize, bool dated) {
  if (finalSize && *finalSize == listedSize && !partialSize) return {.skip = true};
  if (partialSize && *partialSize > 0 && dated) return {.offset = *partialSize};
  return {};
}

replyUse decideReplyUse(uint64_t offset, int status, const std::string& contentRange) {
  // A 200 carries the whole file, whatever offset was asked for, so writing begins at zero again.
  if (status == 200) return replyUse::restart;
  const std::string_view cr(contentRange);
  if (cr.rfind("bytes ", 0) != 0) return replyUse::failed;
  const auto slash = cr.find('/');
  if (slash == std::string_view::npos) return replyUse::failed;
  const auto range = cr.substr(6, slash - 6);
  const auto total = number(cr.substr(slash + 1));
  if (status == 206) {
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return replyUse::failed;
    const auto first = number(range.substr(0, dash));
    const auto last = number(range.substr(dash + 1));
    // A total of "*" is no number and fails here. Since last is below total, adding 1 to it
    // further down can't overflow.
    if (!first || !last || !total || *last < *first || *last >= *total) return replyUse::failed;
    // The range must run to the file's end. With offset 100, "bytes 100-999/1000" is appended,
    // "bytes 0-999/1000" starts the file over, and "bytes 100-499/1000" fails.
    if (*first == offset && *last + 1 == *total) return replyUse::append;
    if (*first == 0 && *last + 1 == *total) return replyUse::restart;
    return replyUse::failed;
  }
  if (status == 416 && range == "*" && total) {
    if (*total == offset) return replyUse::complete;
    if (*total < offset) return replyUse::startOver;
  }
  return replyUse::failed;
}

}  // namespace ombrix::mac
