/*
 * Turns socket errors and endpoints into message text; the system-specific wording comes from
 * systemSocketErrorText.
 */
#include "http/blocking_io.h"

#include <boost/asio/error.hpp>

#include "http/socket_system.h"

namespace ombrix::http::detail {

std::string socketErrorText(const error_code& ec) {
  if (ec == asio::error::eof) return "EOF";
  std::string text = systemSocketErrorText(ec);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string out;
  if (addr.is_v6()) out.append("[").append(addr.to_string()).append("]");
  else out = addr.to_string();
  out.append(":").append(std::to_string(ep.port()));
  return out;
}

}  // namespace ombrix::http::detail
