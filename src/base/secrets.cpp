#include "base/secrets.h"

#include <array>
#include <optional>

#include "base/strings.h"

namespace ombrix {
namespace {

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isQuote(char c) { return c == '"' || c == '\''; }
// Where a credential's value ends: white space, quotes and the separators of lists and queries.
bool endsValue(char c) {
  return isSpace(c) || isQuote(c) || c == '\r' || c == '\n' || c == '&' || c == ',' || c == ';';
}

// The length of the quote at j, 0 when there is none: a quote, or one escaped by a backslash, as JSON
// inside a quoted string shows it ({\"token\":\"...\"}).
size_t quoteAt(std::string_view s, size_t j) {
  if (j < s.size() && isQuote(s[j])) return 1;
  if (j + 1 < s.size() && s[j] == '\\' && isQuote(s[j + 1])) return 2;
  return 0;
}

size_t skipSpaces(std::string_view s, size_t j) {
  while (j < s.size() && isSpace(s[j])) ++j;
  return j;
}
size_t valueEnd(std::string_view s, size_t j) {
  while (j < s.size() && !endsValue(s[j]) && quoteAt(s, j) == 0) ++j;
  return j;
}
// The part of a match kept in clear, [at, keep), and the hidden value, [keep, end).
struct found {
  size_t keep = 0, end = 0;
};

struct key {
  std::string_view name;
  bool colon;  // "name: value" counts as well as "name=value"
};
// Generic words ("token", "secret") count with a colon only as a quoted JSON member name, so that
// messages such as "own token: <cause>" stay readable.
constexpr std::array<key, 11> kKeys = {{{kTokenHeader, true},
                                        {"api_key", true},
                                        {"api-key", true},
                                        {"apikey", true},
                                        {"passwd", true},
                                        {"password", true},
                                        {"pwd", false},
                                        {"client_secret", true},
                                        {"access_token", true},
                                        {"secret", false},
                                        {"token", false}}};

std::optional<found> keyValue(std::string_view s, size_t at) {
  bool quoted = at > 0 && isQuote(s[at - 1]);
  for (const key& k : kKeys) {
    if (!hasPrefixFold(s.substr(at), k.name)) continue;
    size_t j = at + k.name.size();
    if (j < s.size() && (isAlnum(s[j]) || s[j] == '_')) continue;
    size_t quote = quoted ? quoteAt(s, j) : 0;
    bool closed = quote > 0 && s[j + quote - 1] == s[at - 1];
    if (closed) j += quote;
    j = skipSpaces(s, j);
    if (j >= s.size()) return std::nullopt;
    if (s[j] != '=' && !(s[j] == ':' && (k.colon || closed))) continue;
    j = skipSpaces(s, j + 1);
    j += quoteAt(s, j);
    size_t end = valueEnd(s, j);
    if (end == j) return std::nullopt;
    return found{j, end};
  }
  return std::nullopt;
}

// "Authorization: Basic xyz": the scheme stays, the credentials go; a value without a scheme goes whole.
std::optional<found> authorization(std::string_view s, size_t at) {
  for (std::string_view name : {std::string_view("proxy-authorization"), std::string_view("authorization")}) {
    if (!hasPrefixFold(s.substr(at), name)) continue;
    size_t j = skipSpaces(s, at + name.size());
    if (j >= s.size() || (s[j] != ':' && s[j] != '=')) return std::nullopt;
    j = skipSpaces(s, j + 1);
    if (j < s.size() && isQuote(s[j])) ++j;
    size_t first = valueEnd(s, j);
    if (first == j) return std::nullopt;
    size_t second = skipSpaces(s, first);
    size_t secondEnd = valueEnd(s, second);
    if (second > first && secondEnd > second) return found{second, secondEnd};
    return found{j, first};
  }
  return std::nullopt;
}

std::optional<found> bearer(std::string_view s, size_t at) {
  constexpr std::string_view word = "bearer";
  if (!hasPrefixFold(s.substr(at), word)) return std::nullopt;
  size_t j = at + word.size();
  if (j >= s.size() || !isSpace(s[j])) return std::nullopt;
  j = skipSpaces(s, j);
  size_t end = valueEnd(s, j);
  if (end == j) return std::nullopt;
  return found{j, end};
}

std::optional<found> tokenFlag(std::string_view s, size_t at) {
  constexpr std::string_view flag = "--token";
  if (!hasPrefixFold(s.substr(at), flag)) return std::nullopt;
  size_t j = at + flag.size();
  if (j >= s.size() || !(isSpace(s[j]) || s[j] == '=')) return std::nullopt;
  j = s[j] == '=' ? j + 1 : skipSpaces(s, j);
  if (j < s.size() && isQuote(s[j])) ++j;
  size_t end = valueEnd(s, j);
  if (end == j) return std::nullopt;
  return found{j, end};
}

// "scheme://user:pw@host": the whole user part goes.
std::optional<found> urlUser(std::string_view s, size_t at) {
  if (s.substr(at, 3) != "://") return std::nullopt;
  size_t j = at + 3, end = j;
  while (end < s.size() && !endsValue(s[end]) && s[end] != '/' && s[end] != '?' && s[end] != '#' &&
         s[end] != '@' && s[end] != '<' && s[end] != '>')
    ++end;
  if (end == j || end >= s.size() || s[end] != '@') return std::nullopt;
  return found{j, end};
}

std::optional<found> secretAt(std::string_view s, size_t at) {
  char c = s[at];
  if (c == ':') return urlUser(s, at);
  if (at > 0 && isAlnum(s[at - 1])) return std::nullopt;  // only at the start of a word
  if (c == '-') {
    if (at > 0 && s[at - 1] == '-') return std::nullopt;
    return tokenFlag(s, at);
  }
  if (!isAlnum(c)) return std::nullopt;
  if (auto f = authorization(s, at)) return f;
  if (auto f = bearer(s, at)) return f;
  return keyValue(s, at);
}

}  // namespace

std::string hideSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (auto f = secretAt(text, i)) {
      out.append(text.substr(i, f->keep - i));
      out += kHiddenSecret;
      i = f->end;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace ombrix
