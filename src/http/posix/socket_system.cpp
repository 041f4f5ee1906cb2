/*
 * Holds the POSIX side of three socket matters: error texts, the broken-pipe signal and the
 * acceptor's address reuse.
 */
#include "http/socket_system.h"

#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>

#include <csignal>
#include <mutex>

namespace ombrix::http::detail {

// Go's wording for the common socket errors ("connection refused"), else the system's text with
// its first letter in lower case.
std::string systemSocketErrorText(const boost::system::error_code& ec) {
  namespace e = boost::asio::error;
  if (ec == e::connection_refused) return "connection refused";
  if (ec == e::connection_reset) return "connection reset by peer";
  if (ec == e::broken_pipe) return "broken pipe";
  if (ec == e::timed_out) return "connection timed out";
  if (ec == e::host_unreachable) return "no route to host";
  if (ec == e::network_unreachable) return "network is unreachable";
  if (ec == e::address_in_use) return "address already in use";
  std::string text = ec.message();
  // "No such device" becomes "no such device", but a text that starts with two capitals, as an
  // acronym does, stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

void ignoreBrokenPipeSignal() {
  // By default SIGPIPE ends the process when it writes to a closed connection; ignored, the write
  // returns the broken_pipe error instead.
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void allowQuickRebind(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec) {
  // Takes effect only if set before the acceptor is bound.
  a.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace ombrix::http::detail
