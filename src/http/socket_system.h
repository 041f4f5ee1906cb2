// Where the systems' sockets differ outside of waiting: the wording of their errors, a write to a
// peer that has gone, and rebinding a port. Only src/http/*.cpp include this.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <string>

namespace ombrix::http::detail {

// The system's text for a socket error, before the common trimming (blocking_io.h's socketErrorText).
std::string systemSocketErrorText(const boost::system::error_code& ec);

// Linux: ignores SIGPIPE for the whole process, once, before the first socket is used. A peer that
// resets its connection then makes a write fail with "broken pipe" instead of ending the process:
// Asio's sends pass MSG_NOSIGNAL, but splice into a socket has no such flag. Elsewhere nothing.
void ignoreBrokenPipeSignal();

// How many descriptors the process may hold: on Linux its soft limit, raised to the hard limit
// first (once); on Windows sockets come from no fixed table, so a large number.
size_t descriptorLimit();

// Lets the listening socket bind a port that a closed one still holds, where that is all the option
// does (on Windows it would let another socket share the port: nothing there).
void allowQuickRebind(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec);

// Sockets a started program never gets: close-on-exec (Linux) or not inheritable (Windows) from their
// creation, which Asio's own opening and accepting do not ask for.
// The listening socket; on Linux also non-blocking, for the accepts below.
void openListener(boost::asio::ip::tcp::acceptor& a, const boost::asio::ip::tcp& protocol,
                  boost::system::error_code& ec);
// A client socket, opened before its connect.
void openStream(boost::asio::ip::tcp::socket& s, const boost::asio::ip::tcp& protocol, boost::system::error_code& ec);
using acceptDone = std::function<void(boost::system::error_code, boost::asio::ip::tcp::socket)>;
// Accepts the next connection on a listener made by openListener, into a socket of ioc.
void asyncAccept(boost::asio::ip::tcp::acceptor& a, boost::asio::io_context& ioc, acceptDone done);

}  // namespace ombrix::http::detail
