#include "http/socket_system.h"

namespace ombrix::http::detail {

std::string systemSocketErrorText(const boost::system::error_code& ec) { return ec.message(); }

// Windows sockets raise no signal for a peer that has gone.
void ignoreBrokenPipeSignal() {}

void allowQuickRebind(boost::asio::ip::tcp::acceptor&, boost::system::error_code&) {}

}  // namespace ombrix::http::detail
