#include "http/request_checks.h"

#include "base/strings.h"

namespace ombrix::http::detail {
namespace {

bool tokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The bytes Go's server allows in a Host field.
bool hostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) ||
         std::string_view("!$%&'()*+,-.:;=@[]_~").find(c) != std::string_view::npos;
}

refusal badRequest(const std::string& why) {
  std::string text = "400 Bad Request: " + why;
  return {text, text};
}

}  // namespace

requestLineCheck checkRequestLine(std::string_view in) {
  while (in.starts_with("\r\n")) in.remove_prefix(2);  // empty lines before a request are allowed
  size_t eol = in.find('\n');
  if (eol == std::string_view::npos) return {};
  std::string_view line = in.substr(0, eol);
  if (line.ends_with('\r')) line.remove_suffix(1);
  requestLineCheck bad{true, false};
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return bad;
  for (char c : line.substr(0, sp1))
    if (!tokenChar(c)) return bad;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return bad;
  for (char c : line.substr(sp1 + 1, sp2 - sp1 - 1))
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad;
  std::string_view version = line.substr(sp2 + 1);
  if (version.size() != 8 || !version.starts_with("HTTP/") || !digit(version[5]) || version[6] != '.' ||
      !digit(version[7]))
    return bad;
  return {true, true, version[5] != '1'};
}

std::optional<refusal> checkRequestHead(unsigned version, const std::vector<std::string>& hosts,
                                        const std::vector<std::string>& transferEncodings) {
  if (version / 10 != 1) return refusal{kUnsupportedVersion, kUnsupportedVersion};
  if (hosts.size() > 1) return badRequest("too many Host headers");
  if (hosts.size() == 1)
    for (char c : hosts[0])
      if (!hostByte(c)) return badRequest("malformed Host header");
  if (transferEncodings.empty()) return std::nullopt;
  // HTTP/1.0 has no transfer codings: its framing is faulty (Go would ignore the field and frame the
  // body another way than the helper behind the proxy might).
  if (version < 11) return badRequest("transfer encoding in HTTP/1.0");
  // Only "chunked", once; a server that meets a coding it does not know answers 501.
  if (transferEncodings.size() != 1 || !equalFold(transferEncodings[0], "chunked"))
    return refusal{"501 Not Implemented", "Unsupported transfer encoding"};
  return std::nullopt;
}

}  // namespace ombrix::http::detail
