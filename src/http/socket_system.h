// Where the systems' sockets differ outside of waiting: the wording of their errors, a write to a
// peer that has gone, and rebinding a port. Only src/http/*.cpp include this.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace ombrix::http::detail {

// The system's text for a socket error, before the common trimming (blocking_io.h's socketErrorText).
std::string systemSocketErrorText(const boost::system::error_code& ec);

// Linux: ignores SIGPIPE for the whole process, once, before the first socket is used. A peer that
// resets its connection then makes a write fail with "broken pipe" instead of ending the process:
// Asio's sends pass MSG_NOSIGNAL, but splice into a socket has no such flag. Elsewhere nothing.
void ignoreBrokenPipeSignal();

// Lets the listening socket bind a port that a closed one still holds, where that is all the option
// does (on Windows it would let another socket share the port: nothing there).
void allowQuickRebind(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec);

}  // namespace ombrix::http::detail
