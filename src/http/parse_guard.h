// Beast's parsers throw where their storage runs out: a field name or value of 64 KiB or more
// (std::length_error), or memory. A peer's bytes must never end the process, so every put of
// outside bytes goes through here and a throw becomes an error value.
// Only src/http/*.cpp include this.
#pragma once

#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <stdexcept>

namespace ombrix::http::detail {

// header_limit for a field too large to store (the caller answers 431), bad_value for anything else.
template <class Parser, class Buffers>
size_t putGuarded(Parser& p, const Buffers& bytes, boost::system::error_code& ec) noexcept {
  try {
    return p.put(bytes, ec);
  } catch (const std::length_error&) {
    ec = boost::beast::http::error::header_limit;
  } catch (...) {
    ec = boost::beast::http::error::bad_value;
  }
  return 0;
}

}  // namespace ombrix::http::detail
