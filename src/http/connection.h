// One client connection of the server, and what all its connections share. Between requests a
// connection waits on its lane's event loop; while a handler runs, the handler's thread owns the
// socket and talks to it directly. Only src/http/*.cpp include this.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "base/context.h"
#include "http/blocking_io.h"
#include "http/server.h"
#include "http/socket_wait.h"
#include "http/worker_pool.h"

namespace ombrix::http::detail {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using requestParser = bhttp::request_parser<bhttp::buffer_body>;

enum class phase { idle, header, active, closing };

struct conn;

struct serverShared;

// The connections, watched by one thread for their clients hanging up: each socket is in the wait
// from its accept to its close, so a request's start and end cost the watch nothing. A hang-up
// cancels the running request, even while its handler does no I/O; one seen between requests
// cancels the next request as it starts.
struct hangupWatch {
  std::mutex mu;
  bool ending = false;                                      // mu
  uint64_t lastId = 0;                                      // mu
  std::unordered_map<uint64_t, std::weak_ptr<conn>> conns;  // mu: by their watch ids
  hangupWait waiter;

  // Before the connection starts.
  void opened(const std::shared_ptr<conn>& c);
  // The connection's mu held; before its socket closes.
  void closing(conn& c);
  // The watch's thread, until end().
  void run();
  void end();
};

struct serverShared {
  Handler handler;
  serverOptions opt;
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<conn>> conns;  // mu
  size_t leaving = 0;                     // mu: conns told to give way, no longer counted
  std::atomic<bool> someoneWaits{false};  // a new connection waits for a slot: an idle one gives way
  std::atomic<bool> shuttingDown{false};
  std::function<void()> slotFreed;  // mu; set while serve runs
  std::atomic<size_t> headerMemory{0};  // what the connections' headers take, against the budget
  hangupWatch hangups;
  // serve's context: connections, and so requests, hang off it. Its cancellation starts the
  // shutdown, so running handlers hear of it at once and have the shutdown's time to finish.
  Context serveCtx = Context::background();

  // Tells serve that a slot may have come free. Called with the lock held: serve clears the
  // callback under it before it returns, so the callback never runs once the server may be gone.
  // (It only posts to serve's loop, which takes no lock of ours.)
  void notifySlot() {
    std::lock_guard lock(mu);
    if (slotFreed) slotFreed();
  }

  void log(std::string_view msg) {
    if (opt.log) opt.log->writeLine(opt.logPrefix + std::string(msg));
  }
};

struct conn : std::enable_shared_from_this<conn> {
  conn(std::shared_ptr<serverShared> s, std::shared_ptr<lane> l, tcp::socket&& socket)
      : sh(std::move(s)), home(std::move(l)), sock(std::move(socket)), timer(home->ioc) {
    std::tie(ctx, cancelCtx) = withCancel(sh->serveCtx);
  }
  ~conn();

  std::shared_ptr<serverShared> sh;
  std::shared_ptr<lane> home;  // declared first of the asio pieces: it outlives the socket and the timer
  tcp::socket sock;
  asio::steady_timer timer;  // the header deadline, and the linger at close

  // Requests hang off their connection's context, so no lock is shared between connections.
  Context ctx = Context::background();
  CancelFunc cancelCtx;
  std::string remote;
  SteadyClock::time_point accepted = SteadyClock::now();
  beast::flat_buffer buf;
  std::optional<requestParser> parser;

  // The request being handled, as the server sees it.
  std::atomic<int64_t> activeSince{0};  // steady clock, ns; 0 while no handler runs
  std::atomic<int64_t> idleSince{0};    // steady clock, ns; 0 unless waiting between requests
  bool preferred = true;                // a caller always served; set before the connection starts
  std::optional<addressReply> byAddress;  // its reply, for a caller answered from its address alone
  // The connection's thread: its share of serverShared::headerMemory, and what the parser has taken
  // of the current request's header, in bytes and in lines.
  size_t headerCharge = 0;
  size_t headerBytes = 0, headerLines = 0;
  bool leaving = false;                 // serverShared::mu: giving its slot to a new connection
  std::atomic<bool> cutNow{false};
  std::atomic<bool> replySent{false};  // the running request's whole reply is out

  std::mutex mu;  // guards the socket and the timer outside a handler, and the fields below
  phase state = phase::header;
  uint64_t requestNo = 0;
  SteadyClock::time_point headerStart;  // the first byte of the request, or the accept
  bool headerClockRuns = false;
  bool lineChecked = false;  // the request line's shape, once it is whole
  bool open = false;
  bool peerGone = false;    // its client has hung up
  uint64_t watchId = 0;     // in the hang-up watch while not 0
  socketHandle fd = 0;
  CancelFunc reqCancel;

  // Any thread: ends the connection now, whatever its thread is doing.
  void cut();
  // Closes the socket unless a handler runs; the pending operation ends with an error.
  void closeIfNotActive();
  // Closes the socket if the connection still waits between requests.
  void closeIfIdle();
  // Gives its slot to a new connection: an idle one closes unless a request has just begun; with
  // evenIfBusy the running request is cut too.
  void giveWay(bool evenIfBusy);
  // mu held.
  void closeLocked();
};

// The socket as a blocking stream, for the thread that runs a handler. A wait ends when the
// connection is cut.
class connStream {
 public:
  enum class readiness { ready, timedOut, cut };

  explicit connStream(conn& c) : c_(c) {}
  template <class Buffers>
  size_t read_some(const Buffers& b, error_code& ec) {
    return untilDone(false, ec, [&](error_code& e) { return c_.sock.read_some(b, e); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, error_code& ec) {
    return untilDone(true, ec, [&](error_code& e) { return c_.sock.write_some(b, e); });
  }
  // Waits until the socket can be read; false when the connection was cut.
  bool waitReadable(error_code& ec) { return waitReady(false, -1, ec) == readiness::ready; }
  // The same, for at most the given time.
  readiness waitReadableFor(int millis, error_code& ec) { return waitReady(false, millis, ec); }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    return orThrow([&](error_code& e) { return read_some(b, e); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    return orThrow([&](error_code& e) { return write_some(b, e); });
  }

 private:
  template <class Op>
  size_t untilDone(bool forWrite, error_code& ec, Op op) {
    for (;;) {
      size_t n = op(ec);
      if (ec != asio::error::would_block) return n;
      if (waitReady(forWrite, -1, ec) != readiness::ready) return 0;
    }
  }
  template <class Op>
  static size_t orThrow(Op op) {
    error_code ec;
    size_t n = op(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  readiness waitReady(bool forWrite, int millis, error_code& ec);  // millis < 0: no time limit
  conn& c_;
};

}  // namespace ombrix::http::detail
