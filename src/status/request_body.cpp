#include "status/request_body.h"

#include <algorithm>
#include <string>

namespace ombrix::status {

Result<json::value> decodeOneValue(http::Request& r, size_t limit) {
  std::string text;
  char buf[1024];
  for (;;) {
    auto n = r.body->read(buf, std::min(sizeof buf, limit - text.size()));
    if (!n) return fail(n.error());
    text.append(buf, *n);
    bool last = *n == 0 || text.size() >= limit;
    auto v = json::parseFirst(text);
    // A number may go on in the next bytes; every other value ends with its own last byte.
    if (last || (v && !v->is_number())) return v;
  }
}

}  // namespace ombrix::status
