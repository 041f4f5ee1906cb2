/*
 * Reads the body, parses it and extracts the list, folding a failure at each step into the same
 * nullopt, so callers cannot tell them apart.
 */
#include "helper/request_list.h"

#include "base/json.h"

namespace ombrix::helper {

std::optional<std::vector<std::string>> readRequiredList(http::Request& r, size_t limit, std::string_view key) {
  std::vector<std::string> list;
  auto body = r.readBody(limit);
  auto parsed = body ? json::parseObject(*body) : Result<json::object>(fail(body.error()));
  if (!parsed || !json::readStringList(*parsed, key, list) || list.empty()) return std::nullopt;
  return list;
}

}  // namespace ombrix::helper
