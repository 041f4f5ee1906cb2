#include "http/socket_system.h"

#include <winsock2.h>
#include <windows.h>

namespace ombrix::http::detail {

std::string systemSocketErrorText(const boost::system::error_code& ec) { return ec.message(); }

// Windows sockets raise no signal for a peer that has gone.
void ignoreBrokenPipeSignal() {}

size_t descriptorLimit() { return size_t(1) << 20; }

void allowQuickRebind(boost::asio::ip::tcp::acceptor&, boost::system::error_code&) {}

namespace {

using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

// A stream socket of the protocol that no started program inherits, handed to `into`.
template <typename S>
void openNotInherited(S& into, const tcp& protocol, error_code& ec) {
  SOCKET s = WSASocketW(protocol.family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    ec = error_code(WSAGetLastError(), boost::asio::error::get_system_category());
    return;
  }
  into.assign(protocol, s, ec);
  if (ec) closesocket(s);
}

}  // namespace

void openListener(tcp::acceptor& a, const tcp& protocol, error_code& ec) { openNotInherited(a, protocol, ec); }

void openStream(tcp::socket& s, const tcp& protocol, error_code& ec) { openNotInherited(s, protocol, ec); }

// Asio makes the accepting socket itself, inheritable; it is made not so at once. A program started
// meanwhile still gets only the handles its start lists (the program runner's handle list; the session
// launcher inherits nothing).
void asyncAccept(tcp::acceptor& a, boost::asio::io_context& ioc, acceptDone done) {
  a.async_accept(ioc, [done = std::move(done)](error_code ec, tcp::socket s) mutable {
    if (!ec) {
      auto handle = reinterpret_cast<HANDLE>(static_cast<SOCKET>(s.native_handle()));
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
    done(ec, std::move(s));
  });
}

}  // namespace ombrix::http::detail
