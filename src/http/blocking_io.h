// Asio on a thread-private io_context: the calling thread starts an operation and runs the
// context until it completes. Other threads reach the socket only by posting to the context,
// so closing it from outside is safe. Only src/http/*.cpp include this.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace ombrix::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct opResult {
  error_code ec;
  size_t n = 0;
};

// start(handler) begins one asynchronous operation on ioc; returns once its handler ran.
// Handlers posted by other threads run meanwhile.
template <class Start>
opResult await(asio::io_context& ioc, Start&& start) {
  opResult r;
  bool done = false;
  start([&](error_code ec, size_t n = 0) {
    r.ec = ec;
    r.n = n;
    done = true;
  });
  while (!done) {
    if (ioc.stopped()) ioc.restart();
    ioc.run_one();
  }
  return r;
}

// Go's wording for the common socket errors ("connection refused"), else the system's text.
std::string socketErrorText(const error_code& ec);
// "ip:port", or "[ip]:port" for IPv6.
std::string endpointText(const tcp::endpoint& ep);

}  // namespace ombrix::http::detail
