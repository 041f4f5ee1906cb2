#include "http/blocking_io.h"

#include <boost/asio/error.hpp>

#ifndef _WIN32
#include <csignal>
#include <mutex>
#endif

namespace ombrix::http::detail {

std::string socketErrorText(const error_code& ec) {
  namespace e = asio::error;
#ifndef _WIN32
  if (ec == e::connection_refused) return "connection refused";
  if (ec == e::connection_reset) return "connection reset by peer";
  if (ec == e::broken_pipe) return "broken pipe";
  if (ec == e::timed_out) return "connection timed out";
  if (ec == e::host_unreachable) return "no route to host";
  if (ec == e::network_unreachable) return "network is unreachable";
  if (ec == e::address_in_use) return "address already in use";
#endif
  if (ec == e::eof) return "EOF";
  std::string text = ec.message();
#ifndef _WIN32
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
#endif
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

void ignoreBrokenPipeSignal() {
#ifndef _WIN32
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
#endif
}

}  // namespace ombrix::http::detail
