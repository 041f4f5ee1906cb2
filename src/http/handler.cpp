/*
 * Keeps header fields as one list in the order they were added, and answers lookups in the query
 * string and reads of the body. Names take their canonical form on the way in, yet lookups still
 * compare without regard to case, so a caller may spell a name either way. The query is split and
 * decoded afresh on each lookup, while a body is gathered in memory under the caller's cap.
 */
#include "http/handler.h"

#include <algorithm>

#include "base/strings.h"
#include "http/escape.h"

namespace ombrix::http {

std::string canonicalHeaderKey(std::string_view name) {
  // Names with characters outside a token are kept as they are.
  for (char c : name) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return std::string(name);
  }
  std::string out(name);
  // True at the start and after each "-", so "WWW-authenticate" becomes "Www-Authenticate". Digits
  // and symbols pass through unchanged.
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::vector<std::string> Header::tokens(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (!equalFold(k, name)) continue;
    std::string_view rest = v;
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view token = rest.substr(0, comma);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (!token.empty()) out.emplace_back(token);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool Header::hasToken(std::string_view name, std::string_view token) const {
  auto all = tokens(name);
  return std::any_of(all.begin(), all.end(), [&](const std::string& t) { return equalFold(t, token); });
}

// An absent field and one with an empty value look the same here; has() tells them apart.
std::string Header::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) return v;
  return {};
}

std::vector<std::string> Header::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) out.push_back(v);
  return out;
}

bool Header::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return equalFold(f.first, name); });
}

void Header::set(std::string_view name, std::string value) {
  // Erasing first and appending after means a replaced field moves to the end of the order.
  del(name);
  add(name, std::move(value));
}

void Header::add(std::string_view name, std::string value) {
  fields_.emplace_back(canonicalHeaderKey(name), std::move(value));
}

void Header::del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return equalFold(f.first, name); });
}

std::string Request::queryValue(std::string_view name) const {
  std::string_view q = rawQuery;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // A pair holding a raw ";" is skipped whole, not split at it.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), escapeMode::query);
    if (!key || *key != name) continue;
    // "name" without "=" counts as present with an empty value. A value that fails to decode is
    // passed over, and a later pair of the same name may still answer.
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), escapeMode::query);
    if (value) return *value;
  }
  return {};
}

Result<std::string> Request::readBody(size_t limit) {
  std::string out;
  // An announced length over the cap fails before any read. The test for > 0 keeps the unknown
  // length, -1, from turning into a huge unsigned number.
  if (contentLength > 0 && static_cast<uint64_t>(contentLength) > limit) {
    body->noteTooLarge();
    return fail(kBodyTooLarge);
  }
  char buf[16384];
  for (;;) {
    // Read one byte past the cap so a body of exactly `limit` bytes passes.
    size_t want = std::min(sizeof buf, limit + 1 - out.size());
    auto n = body->read(buf, want);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
    if (out.size() > limit) {
      body->noteTooLarge();
      return fail(kBodyTooLarge);
    }
  }
}

}  // namespace ombrix::http
