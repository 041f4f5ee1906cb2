#include "http/sniff.h"

#include "base/strings.h"

namespace ombrix::http {

std::string detectContentType(std::string_view data) {
  data = data.substr(0, 512);
  struct sig {
    std::string_view prefix, type;
  };
  static const sig sigs[] = {
      {"%PDF-", "application/pdf"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("\x1f\x8b\x08", 3), "application/x-gzip"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\xef\xbb\xbf", "text/plain; charset=utf-8"},
      {"\xfe\xff", "text/plain; charset=utf-16be"},
      {"\xff\xfe", "text/plain; charset=utf-16le"},
  };
  for (const auto& s : sigs)
    if (data.starts_with(s.prefix)) return std::string(s.type);
  std::string_view lead = trimSpacesAndTabs(data);
  while (!lead.empty() && (lead[0] == '\r' || lead[0] == '\n' || lead[0] == '\f')) lead.remove_prefix(1);
  auto startsFold = [&](std::string_view p) { return hasPrefixFold(lead, p); };
  if (startsFold("<!doctype html") || startsFold("<html") || startsFold("<head") || startsFold("<body"))
    return "text/html; charset=utf-8";
  if (startsFold("<?xml")) return "text/xml; charset=utf-8";
  for (unsigned char c : data)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace ombrix::http
