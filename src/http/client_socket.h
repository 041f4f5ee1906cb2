// The system's side of a client connection's socket: how it is set up once connected, how the
// request's writes go straight into it, and how a write waits for room while watching for a reply
// that ends the request early. Only src/http/*.cpp include this.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>

namespace ombrix::http::detail {

// The socket and its context, shared with cancel callbacks that may outlive a call.
struct clientSocket {
  boost::asio::io_context ioc{1};
  boost::asio::ip::tcp::socket sock{ioc};
};

// The operation a failed connect is reported as ("connect: connection refused").
const char* connectOp();

// Just after the connect: the options a request's socket runs with.
void tuneConnectedSocket(boost::asio::ip::tcp::socket& sock, bool loopback);

// Holds the socket in the mode direct writes need, for one send.
class directWrites {
 public:
  explicit directWrites(boost::asio::ip::tcp::socket& sock);
  ~directWrites();
  directWrites(const directWrites&) = delete;
  directWrites& operator=(const directWrites&) = delete;
  boost::system::error_code ec;  // the mode could not be set

 private:
  boost::asio::ip::tcp::socket& sock_;
};

// Without waiting: true when the server has answered or closed (bytes or the end wait to be read).
bool replyWaits(boost::asio::ip::tcp::socket& sock);

enum class roomOutcome { room, reply, cancelled, failed };
struct roomWait {
  roomOutcome outcome = roomOutcome::failed;
  boost::system::error_code ec;  // failed
};

// Waits for room in the socket, or for a reply (or hang-up) that ends the request early: a server
// that answers and keeps the connection open unread would otherwise hold the sender for good.
// `cancelled` is asked where a cancel cannot end the wait by closing the socket.
roomWait waitForRoomOrReply(clientSocket& s, const std::function<bool()>& cancelled);

}  // namespace ombrix::http::detail
