// Routing the way Go's ServeMux (1.22) does it: a tree per method, literal segments before "{name}"
// before a trailing subtree, GET also serving HEAD, and its redirects for "/tree" and unclean paths.
#include "http/router.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "base/format.h"
#include "http/escape.h"
#include "http/plain_error.h"
#include "http/status_text.h"

namespace ombrix::http {
namespace {

struct segment {
  enum kind { literal, wild, multi } k = literal;
  std::string s;  // the literal ("/" for "{$}"), or the wildcard's name (empty for a trailing "/")
};

// Owned by Router::Impl::patterns; tree nodes hold only a raw pointer to it, so it must stay at
// one address for as long as the tree is used.
struct pattern {
  std::string text;
  std::string method;
  std::vector<segment> segments;
  Handler handler;
};

// A leaf is set only where a pattern ends. A multi segment ends its pattern, so a registered
// multiChild has a leaf, and matchPath reads it without a check.
struct node {
  const pattern* leaf = nullptr;
  std::map<std::string, std::unique_ptr<node>, std::less<>> children;
  std::unique_ptr<node> wildChild;
  std::unique_ptr<node> multiChild;
};

// "/a/{b}/" -> [a, {b}, multi]; "/a/{$}" -> [a, "/"].
Result<std::vector<segment>> parsePath(std::string_view path) {
  if (!path.starts_with("/")) return fail("path must begin with \"/\"");
  std::vector<segment> out;
  std::string_view rest = path.substr(1);
  if (rest.empty()) return std::vector<segment>{{segment::multi, ""}};  // the pattern "/"
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (seg == "{$}") {
      if (!last) return fail("{$} not at the end");
      out.push_back({segment::literal, "/"});
      return out;
    }
    if (seg.starts_with("{") && seg.ends_with("}")) {
      std::string_view name = seg.substr(1, seg.size() - 2);
      if (name.ends_with("...")) {
        if (!last) return fail("{...} wildcard not at the end");
        out.push_back({segment::multi, std::string(name.substr(0, name.size() - 3))});
        return out;
      }
      out.push_back({segment::wild, std::string(name)});
    } else {
      // Literals are stored decoded because firstSegment decodes the request's segments too; text
      // that doesn't decode is compared as it stands on both sides.
      auto lit = unescape(seg, escapeMode::path);
      out.push_back({segment::literal, lit ? *lit : std::string(seg)});
    }
    if (last) return out;
    rest = rest.substr(slash + 1);
    if (rest.empty()) {
      out.push_back({segment::multi, ""});  // a trailing "/": the whole subtree
      return out;
    }
  }
}

// Splits before decoding, so an escaped slash stays inside its segment: "/a%2Fb/c" gives "a/b" and
// "/c". A lone "/" comes back as the segment "/", which is what "{$}" is stored as.
std::pair<std::string, std::string_view> firstSegment(std::string_view path) {
  if (path == "/") return {"/", ""};
  path.remove_prefix(1);
  size_t i = path.find('/');
  if (i == std::string_view::npos) i = path.size();
  auto seg = unescape(path.substr(0, i), escapeMode::path);
  return {seg ? *seg : std::string(path.substr(0, i)), path.substr(i)};
}

// Depth-first with backtracking; path is empty or starts with "/". With "/a/b" and "/{x}/c"
// registered, "/a/c" enters the literal "a", finds no "c" there, then goes through {x} with "a"
// captured. A non-null result has a leaf.
const node* matchPath(const node* n, std::string_view path, std::vector<std::string>& matches) {
  if (!n) return nullptr;
  if (path.empty()) return n->leaf ? n : nullptr;
  auto [seg, rest] = firstSegment(path);
  size_t mark = matches.size();
  if (auto it = n->children.find(seg); it != n->children.end())
    if (auto m = matchPath(it->second.get(), rest, matches)) return m;
  matches.resize(mark);
  // "/" here means the path ended in a slash, and a "{name}" does not match that empty segment.
  if (seg != "/" && n->wildChild) {
    matches.push_back(seg);
    if (auto m = matchPath(n->wildChild.get(), rest, matches)) return m;
    matches.resize(mark);
  }
  if (n->multiChild) {
    // Only a named rest is captured, decoded as a whole; serve skips the unnamed one in the same
    // way, which keeps values and names in step.
    if (!n->multiChild->leaf->segments.back().s.empty()) {
      auto v = unescape(path.substr(1), escapeMode::path);
      matches.push_back(v ? *v : std::string(path.substr(1)));
    }
    return n->multiChild.get();
  }
  return nullptr;
}

// Go's path.Clean.
std::string cleanSlashes(std::string_view p) {
  bool rooted = p.starts_with("/");
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // In a rooted path ".." at the top is dropped; in a relative one it is kept.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += "/";
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string withRoot = p.starts_with("/") ? std::string(p) : "/" + std::string(p);
  std::string np = cleanSlashes(withRoot);
  // cleanSlashes drops a final slash, but it decides between "/tree" and "/tree/", so it is put
  // back: "/a/b/../" becomes "/a/".
  if (withRoot.back() == '/' && np != "/") np += "/";
  return np;
}
#pragma GCC diagnostic pop

// Whether the path is the pattern's own rather than something below its subtree. "/tree/" has two
// segments (tree, multi), so "/tree/" with two slashes is exact and "/tree/x/" with three is not.
bool exactMatch(const node* n, std::string_view path) {
  if (!n) return false;
  if (n->leaf->segments.empty() || n->leaf->segments.back().k != segment::multi) return true;
  if (!path.empty() && path.back() != '/') return false;
  return n->leaf->segments.size() == static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}

// The path as it came on the request line, still escaped.
std::string escapedPath(const Request& r) {
  std::string_view t = r.target;
  if (!t.starts_with("/")) {
    size_t scheme = t.find("://");
    size_t slash = scheme == std::string_view::npos ? std::string_view::npos : t.find('/', scheme + 3);
    if (slash == std::string_view::npos) return escapePath(r.path);
    t = t.substr(slash);
  }
  return std::string(t.substr(0, t.find('?')));
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A Content-Type set beforehand suppresses both the default type and the body, so it is looked up
// before the headers change. HEAD gets the type without the body, other methods neither.
void redirect(ResponseWriter& w, const Request& r, const std::string& url) {
  bool hadType = w.header().has("Content-Type");
  w.header().set("Location", url);
  if (!hadType && (r.method == "GET" || r.method == "HEAD"))
    w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(301);
  if (!hadType && r.method == "GET") (void)w.write("<a href=\"" + htmlEscape(url) + "\">" + statusText(301) + "</a>.\n\n");
}

}  // namespace

// No lock guards these, so patterns have to be registered before requests are served on other
// threads.
struct Router::Impl {
  std::vector<std::unique_ptr<pattern>> patterns;
  std::map<std::string, node, std::less<>> byMethod;  // "" for patterns without a method

  // Each tree is searched in full before the next, so a method's broad pattern wins over a
  // narrower one without a method: with "GET /" and "/v1/user/", a GET of "/v1/user/x" goes to
  // "GET /".
  const node* match(std::string_view method, std::string_view path, std::vector<std::string>& m) const {
    auto tryMethod = [&](std::string_view name) -> const node* {
      auto it = byMethod.find(name);
      if (it == byMethod.end()) return nullptr;
      m.clear();
      return matchPath(&it->second, path, m);
    };
    if (!method.empty())
      if (auto n = tryMethod(method)) return n;
    if (method == "HEAD")
      if (auto n = tryMethod("GET")) return n;
    return tryMethod("");
  }

  std::vector<std::string> matchingMethods(std::string_view path) const {
    std::set<std::string> found;
    auto collect = [&](std::string_view p) {
      for (const auto& [method, root] : byMethod) {
        std::vector<std::string> m;
        if (!method.empty() && matchPath(&root, p, m)) found.insert(method);
      }
    };
    collect(path);
    // The slash form counts as well: with only "POST /tree/" registered, a DELETE of "/tree" gets
    // 405 with "Allow: POST", not 404.
    if (!path.ends_with("/")) collect(std::string(path) + "/");
    if (found.contains("GET")) found.insert("HEAD");
    return {found.begin(), found.end()};
  }

  void serve(ResponseWriter& w, Request& r) const {
    if (r.target == "*") {
      w.header().set("Connection", "close");
      w.writeHeader(400);
      return;
    }
    std::string raw = escapedPath(r);
    std::string path = cleanPath(raw);
    std::string query = r.rawQuery.empty() ? "" : "?" + r.rawQuery;
    std::vector<std::string> matches;
    const node* n = match(r.method, path, matches);
    // A broader match does not prevent the redirect: with "/" and "/tree/" registered, "/tree"
    // matches "/" but still goes to "/tree/". The second lookup has its own vector, so the
    // captures for n survive.
    if (!exactMatch(n, path) && !path.ends_with("/")) {
      std::vector<std::string> ignored;
      std::string withSlash = path + "/";
      if (exactMatch(match(r.method, withSlash, ignored), withSlash)) {
        redirect(w, r, escapePath(cleanPath(r.path) + "/") + query);
        return;
      }
    }
    // After the slash test, so that "/x/../tree" reaches "/tree/" in one redirect. Here path is
    // still in escaped form and needs no escapePath.
    if (path != raw) {
      redirect(w, r, path + query);
      return;
    }
    if (!n) {
      auto allowed = matchingMethods(path);
      if (!allowed.empty()) {
        std::string allow;
        for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
        w.header().set("Allow", allow);
        plainError(w, 405, statusText(405));
      } else {
        plainError(w, 404, "404 page not found");
      }
      return;
    }
    const pattern& p = *n->leaf;
    // Captures come in pattern order: "/v1/{a}/x/{b...}" with "/v1/p/x/q/r" gives a = "p" and b =
    // "q/r".
    size_t k = 0;
    for (const auto& seg : p.segments) {
      if (seg.k == segment::literal || (seg.k == segment::multi && seg.s.empty())) continue;
      if (k < matches.size()) r.pathValues[seg.s] = matches[k++];
    }
    p.handler(w, r);
  }
};

Router::Router() : impl_(std::make_shared<Impl>()) {}
Router::~Router() = default;

Status Router::handle(const std::string& text, Handler handler) {
  auto p = std::make_unique<pattern>();
  std::string_view rest = text;
  size_t slash = rest.find('/');
  std::string prefix = "http: route " + goQuote(text);
  if (slash == std::string_view::npos) return fail(prefix + ": no path");
  std::string_view method = rest.substr(0, slash);
  while (!method.empty() && (method.back() == ' ' || method.back() == '\t')) method.remove_suffix(1);
  p->text = text;
  p->method = std::string(method);
  // Parsed before the tree is touched, so a malformed pattern leaves no nodes behind.
  auto segs = parsePath(rest.substr(slash));
  if (!segs) return failWrap(prefix, segs.error());
  p->segments = std::move(*segs);
  p->handler = std::move(handler);

  node* n = &impl_->byMethod[p->method];
  for (const auto& seg : p->segments) {
    // Wildcard names are not part of the tree: "/a/{x}/b" and "/a/{y}/c" share a node and keep
    // their own names, while "/a/{x}" and "/a/{y}" end at the same node and conflict.
    std::unique_ptr<node>* next = nullptr;
    if (seg.k == segment::literal) next = &n->children[seg.s];
    else if (seg.k == segment::wild) next = &n->wildChild;
    else next = &n->multiChild;
    if (!*next) *next = std::make_unique<node>();
    n = next->get();
  }
  if (n->leaf) return fail(prefix + " conflicts with " + goQuote(n->leaf->text));
  n->leaf = p.get();
  // Moving the unique_ptr leaves the pattern where it is, so the leaf pointer just set stays
  // valid.
  impl_->patterns.push_back(std::move(p));
  return ok();
}

// The returned handler shares ownership of the routes and keeps working after the Router is
// destroyed.
Handler Router::handler() {
  auto impl = impl_;
  return [impl](ResponseWriter& w, Request& r) { impl->serve(w, r); };
}

}  // namespace ombrix::http
