#include "http/content.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <system_error>
#include <vector>

#include "base/strings.h"
#include "http/http_date.h"
#include "http/plain_error.h"
#include "http/sniff.h"
#include "platform/file.h"

namespace ombrix::http {
namespace {

using sysclock = std::chrono::system_clock;
constexpr size_t kChunk = 256u << 10;  // fewer reads and writes for a long body; one per reply at a time

// none means that the request carried no such condition, which differs from one that held: only
// none lets the matching date header be consulted.
enum class cond { none, isTrue, isFalse };

struct byteRange {
  int64_t start = 0, length = 0;
  // The last position is inclusive: start 800 and length 200 of 1000 give "bytes 800-999/1000".
  std::string contentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

// A default time_point is the epoch, so a time at or before 1970 counts as "not known".
bool zeroTime(sysclock::time_point t) {
  return t == sysclock::time_point{} || t <= sysclock::time_point(std::chrono::seconds(0));
}

// The whole text has to be a number: "12x", an empty string and a value beyond int64_t give
// nullopt. from_chars takes no plus sign, hence the strip. A negative number passes, so callers
// check the sign.
std::optional<int64_t> parseInt(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// An entity tag at the front of s ("xyz" or W/"xyz"), and the rest.
std::pair<std::string_view, std::string_view> scanETag(std::string_view s) {
  s = trimSpacesAndTabs(s);
  size_t start = 0;
  if (s.starts_with("W/")) start = 2;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    return {};
  }
  return {};
}

// A weak tag begins with W and so fails here even against itself. The empty test covers a reply
// that has no Etag.
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }
bool weakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// Walks a list of entity tags: `*` gives onStar, a tag matching gives onMatch, the end gives onEnd.
cond etagList(std::string_view list, std::string_view etag, bool weak, cond onMatch, cond onEnd) {
  for (;;) {
    list = trimSpacesAndTabs(list);
    if (list.empty()) break;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return onMatch;
    auto [tag, rest] = scanETag(list);
    if (tag.empty()) break;
    if (weak ? weakMatch(tag, etag) : strongMatch(tag, etag)) return onMatch;
    list = rest;
  }
  return onEnd;
}

std::optional<sysclock::time_point> headerTime(const Request& r, std::string_view name) {
  auto v = r.header.get(name);
  if (v.empty()) return std::nullopt;
  // A date that cannot be parsed counts as an absent header, so the condition is ignored.
  auto t = parseHTTPDate(v);
  if (!t) return std::nullopt;
  return *t;
}

// HTTP dates carry whole seconds. Without the cut, a file changed at 12:00:00.7 would look newer
// than the 12:00:00 that its own Last-Modified announced.
sysclock::time_point toSecond(sysclock::time_point t) { return std::chrono::floor<std::chrono::seconds>(t); }

bool getOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

// A 304 has no body, so the fields describing one go. The Etag, when there is one, is validator
// enough for the client.
void writeNotModified(ResponseWriter& w) {
  auto& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  h.del("Content-Encoding");
  if (!h.get("Etag").empty()) h.del("Last-Modified");
  w.writeHeader(304);
}

// True when the request was answered by its conditions; range is then the Range header still to apply.
bool checkPreconditions(ResponseWriter& w, const Request& r, sysclock::time_point modtime, std::string& range) {
  std::string etag = w.header().get("Etag");
  cond c = cond::none;
  if (auto im = r.header.get("If-Match"); !im.empty()) c = etagList(im, etag, false, cond::isTrue, cond::isFalse);
  // The date is consulted only when If-Match was absent; a list that matched already settles the
  // question.
  if (c == cond::none && !zeroTime(modtime))
    if (auto t = headerTime(r, "If-Unmodified-Since")) c = toSecond(modtime) <= *t ? cond::isTrue : cond::isFalse;
  if (c == cond::isFalse) {
    w.writeHeader(412);
    return true;
  }
  cond inm = cond::none;
  // The outcomes are swapped compared with If-Match: a matching tag makes this condition fail,
  // since the client already holds that content. Weak comparison is enough for that.
  if (auto v = r.header.get("If-None-Match"); !v.empty()) inm = etagList(v, etag, true, cond::isFalse, cond::isTrue);
  if (inm == cond::isFalse) {
    if (getOrHead(r)) writeNotModified(w);
    else w.writeHeader(412);
    return true;
  }
  // If-None-Match takes precedence: when it was sent, even without a match, the date is not
  // considered.
  if (inm == cond::none && getOrHead(r) && !zeroTime(modtime)) {
    if (auto t = headerTime(r, "If-Modified-Since"); t && toSecond(modtime) <= *t) {
      writeNotModified(w);
      return true;
    }
  }
  range = r.header.get("Range");
  if (!range.empty() && getOrHead(r)) {
    // If-Range asks for the part only if the content is still what the client has, else for the
    // whole. Parts of two versions must not be joined, so the tag has to match strongly and a date
    // has to be equal, not merely as late. Clearing the range leads to a full 200 reply.
    if (auto ir = r.header.get("If-Range"); !ir.empty()) {
      auto [tag, rest] = scanETag(ir);
      bool keep;
      if (!tag.empty()) {
        keep = strongMatch(tag, etag);
      } else {
        auto t = parseHTTPDate(ir);
        keep = !zeroTime(modtime) && t && *t == toSecond(modtime);
      }
      if (!keep) range.clear();
    }
  }
  return false;
}

struct rangeResult {
  std::vector<byteRange> ranges;
  bool invalid = false;
  bool noOverlap = false;
};

rangeResult parseRange(std::string_view s, int64_t size) {
  rangeResult out;
  if (s.empty()) return out;
  constexpr std::string_view prefix = "bytes=";
  if (!s.starts_with(prefix)) return {{}, true, false};
  s.remove_prefix(prefix.size());
  bool noOverlap = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = trimSpacesAndTabs(s.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return {{}, true, false};
      std::string_view start = trimSpacesAndTabs(ra.substr(0, dash)), end = trimSpacesAndTabs(ra.substr(dash + 1));
      byteRange r;
      if (start.empty()) {
        if (end.empty() || end[0] == '-') return {{}, true, false};
        auto i = parseInt(end);
        if (!i || *i < 0) return {{}, true, false};
        if (*i == 0) {  // the last zero bytes: nothing to send, as for a start past the end
          noOverlap = true;
          goto next;
        }
        int64_t n = std::min(*i, size);
        r.start = size - n;
        r.length = size - r.start;
      } else {
        auto i = parseInt(start);
        if (!i || *i < 0) return {{}, true, false};
        if (*i >= size) {
          noOverlap = true;
          goto next;
        }
        r.start = *i;
        if (end.empty()) {
          r.length = size - r.start;
        } else {
          auto e = parseInt(end);
          if (!e || r.start > *e) return {{}, true, false};
          int64_t last = std::min(*e, size - 1);
          r.length = last - r.start + 1;
        }
      }
      out.ranges.push_back(r);
    }
  next:
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (noOverlap && out.ranges.empty()) out.noOverlap = true;
  return out;
}

std::string newBoundary() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string b;
  // 30 random bytes become 60 hex digits, too many for the separator to turn up in the content by
  // chance.
  for (int i = 0; i < 30; ++i) {
    unsigned v = rd() & 0xFF;
    b.push_back(hex[v >> 4]);
    b.push_back(hex[v & 15]);
  }
  return b;
}

// The text before a part's bytes; the first part has no leading line break.
std::string partHeader(const std::string& boundary, bool first, const byteRange& ra, const std::string& ctype,
                       int64_t size) {
  std::string h = first ? "" : "\r\n";
  h += "--" + boundary + "\r\n";
  h += "Content-Range: " + ra.contentRange(size) + "\r\n";
  if (!ctype.empty()) h += "Content-Type: " + ctype + "\r\n";
  h += "\r\n";
  return h;
}

// Copies [start, start+length) of the content to w.
bool copyRange(ResponseWriter& w, contentSource& c, int64_t start, int64_t length) {
  // The buffer is no larger than the range needs, up to kChunk, and has at least one byte.
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(kChunk, std::max<int64_t>(length, 1))));
  while (length > 0) {
    auto n = c.readAt(start, buf.data(), static_cast<size_t>(std::min<int64_t>(length, buf.size())));
    // Reaching the end before length is used up is a failure too, because the reply has already
    // promised those bytes.
    if (!n || *n == 0) return false;
    if (!w.write(std::string_view(buf.data(), *n))) return false;
    start += static_cast<int64_t>(*n);
    length -= static_cast<int64_t>(*n);
  }
  return true;
}

// The file is opened close-on-exec (not inheritable on Windows), as every file of the agent is.
class fileSource final : public contentSource {
 public:
  explicit fileSource(platform::openFile& f, int64_t size) : f_(f), size_(size) {}
  Result<int64_t> size() override { return size_; }
  Result<size_t> readAt(int64_t offset, char* buf, size_t n) override {
    if (offset >= size_) return size_t{0};
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - offset));
    if (!f_.seekTo(static_cast<uint64_t>(offset))) return fail("read error");
    auto got = f_.readSome(std::span<char>(buf, n));
    if (!got) return fail("read error");
    return *got;
  }

 private:
  platform::openFile& f_;
  int64_t size_;
};

}  // namespace

std::string typeByExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.find_last_of("/\\");
  // A dot in a directory name is no extension: "conf.d/readme" gives "".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext;
  for (char c : name.substr(dot)) ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  static const std::pair<const char*, const char*> table[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  for (const auto& [e, t] : table)
    if (ext == e) return t;
  return {};
}

void serveContent(ResponseWriter& w, Request& r, const std::string& name, sysclock::time_point modtime,
                  contentSource& content) {
  if (!zeroTime(modtime)) w.header().set("Last-Modified", formatHTTPDate(modtime));
  std::string range;
  if (checkPreconditions(w, r, modtime, range)) return;

  auto size = content.size();
  if (!size) {
    plainError(w, 500, size.error().text());
    return;
  }
  std::string ctype;
  if (!w.header().has("Content-Type")) {
    ctype = typeByExtension(name);
    if (ctype.empty()) {
      char buf[512];
      // The first 512 bytes are read only for detection; copying starts again from its own offset,
      // so nothing is lost.
      auto n = content.readAt(0, buf, sizeof buf);
      if (!n) {
        plainError(w, 500, "seeker can't seek");
        return;
      }
      ctype = detectContentType(std::string_view(buf, *n));
    }
    w.header().set("Content-Type", ctype);
  } else {
    ctype = w.header().get("Content-Type");
  }

  auto parsed = parseRange(range, *size);
  // No range can overlap empty content, so it is served whole, as an empty 200.
  if (parsed.noOverlap && *size == 0) parsed = {};
  if (parsed.noOverlap) {
    w.header().set("Content-Range", "bytes */" + std::to_string(*size));
    plainError(w, 416, "invalid range: failed to overlap");
    return;
  }
  if (parsed.invalid) {
    plainError(w, 416, "invalid range");
    return;
  }
  auto& ranges = parsed.ranges;
  int64_t total = 0;
  for (const auto& ra : ranges) total += ra.length;
  // For 1000 bytes, "0-599,400-999" adds up to 1200, so the whole content is sent once with 200.
  if (total > *size) ranges.clear();  // more than the whole: ignore the ranges

  int status = 200;
  int64_t sendSize = *size;
  std::string boundary;
  if (ranges.size() == 1) {
    status = 206;
    sendSize = ranges[0].length;
    w.header().set("Content-Range", ranges[0].contentRange(*size));
  } else if (ranges.size() > 1) {
    status = 206;
    boundary = newBoundary();
    sendSize = 0;
    // The part headers are built here only to be measured and built again when sent. Both calls
    // need the same boundary, ctype and size, or Content-Length would be wrong.
    for (size_t i = 0; i < ranges.size(); ++i)
      sendSize += static_cast<int64_t>(partHeader(boundary, i == 0, ranges[i], ctype, *size).size()) + ranges[i].length;
    sendSize += static_cast<int64_t>(("\r\n--" + boundary + "--\r\n").size());
    w.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.header().set("Accept-Ranges", "bytes");
  if (w.header().get("Content-Encoding").empty()) w.header().set("Content-Length", std::to_string(sendSize));
  w.writeHeader(status);
  // HEAD gets the same status and headers as GET, the length included, but no bytes.
  if (r.method == "HEAD") return;

  bool okCopy = true;
  if (ranges.size() <= 1) {
    int64_t start = ranges.empty() ? 0 : ranges[0].start;
    okCopy = copyRange(w, content, start, sendSize);
  } else {
    for (size_t i = 0; i < ranges.size() && okCopy; ++i) {
      okCopy = static_cast<bool>(w.write(partHeader(boundary, i == 0, ranges[i], ctype, *size))) &&
               copyRange(w, content, ranges[i].start, ranges[i].length);
    }
    if (okCopy) okCopy = static_cast<bool>(w.write("\r\n--" + boundary + "--\r\n"));
  }
  if (!okCopy) w.abort();  // the file shrank or a read failed: the promised length cannot be kept
}

void serveFile(ResponseWriter& w, Request& r, const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) {
    if (ec == std::errc::permission_denied) plainError(w, 403, "403 Forbidden");
    else plainError(w, 404, "404 page not found");
    return;
  }
  if (fs::is_directory(st)) {
    plainError(w, 404, "404 page not found");
    return;
  }
  auto f = platform::openFile::open(path, platform::openFile::access::read);
  if (!f) {
    plainError(w, 403, "403 Forbidden");
    return;
  }
  auto size = fs::file_size(p, ec);
  if (ec) {
    plainError(w, 500, "500 Internal Server Error");
    return;
  }
  auto mtime = fs::last_write_time(p, ec);
  sysclock::time_point modtime{};
  if (!ec) modtime = std::chrono::time_point_cast<sysclock::duration>(std::chrono::file_clock::to_sys(mtime));
  fileSource src(*f, static_cast<int64_t>(size));
  serveContent(w, r, path, modtime, src);
}

}  // namespace ombrix::http
