#include "http/socket_system.h"

#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

size_t descriptorLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
      r.rlim_cur = r.rlim_max;
      (void)setrlimit(RLIMIT_NOFILE, &r);
    }
  });
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  return r.rlim_cur == RLIM_INFINITY ? size_t(1) << 20 : static_cast<size_t>(r.rlim_cur);
}

void allowQuickRebind(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec) {
  // Takes effect only if set before the acceptor is bound.
  a.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

namespace {

using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

error_code errnoCode(int e) { return error_code(e, boost::asio::error::get_system_category()); }

// A stream socket of the protocol, close-on-exec from its creation, handed to `into`.
template <typename S>
void openCloseOnExec(S& into, const tcp& protocol, error_code& ec) {
  int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    ec = errnoCode(errno);
    return;
  }
  into.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

}  // namespace

void openListener(tcp::acceptor& a, const tcp& protocol, error_code& ec) {
  openCloseOnExec(a, protocol, ec);
  if (!ec) a.non_blocking(true, ec);  // a connection gone before its accept must not block the loop
}

void openStream(tcp::socket& s, const tcp& protocol, error_code& ec) { openCloseOnExec(s, protocol, ec); }

// The reactor says when a connection waits; accept4 takes it close-on-exec in the same call.
void asyncAccept(tcp::acceptor& a, boost::asio::io_context& ioc, acceptDone done) {
  a.async_wait(tcp::acceptor::wait_read, [&a, &ioc, done = std::move(done)](error_code ec) mutable {
    tcp::socket s(ioc);
    if (!ec) {
      int fd = ::accept4(a.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        int e = errno;
        // Gone before it was taken, or taken by nobody yet: wait for the next one.
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED) {
          asyncAccept(a, ioc, std::move(done));
          return;
        }
        ec = errnoCode(e);
      } else {
        error_code unknown;  // an endpoint of the default family then
        s.assign(a.local_endpoint(unknown).protocol(), fd, ec);
        if (ec) ::close(fd);
      }
    }
    done(ec, std::move(s));
  });
}

}  // namespace ombrix::http::detail
