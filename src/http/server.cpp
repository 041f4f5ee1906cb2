// The server: an acceptor on the caller's thread; connections spread over the worker pool's lanes.
// A connection waits for a request header on its lane's event loop, then the lane thread that
// completed the header runs the handler, which does plain blocking I/O on the socket.
#include "http/server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/task_group.h"
#include "http/connection.h"
#include "base/memory.h"
#include "http/exchange.h"
#include "http/http_date.h"
#include "http/parse_guard.h"
#include "http/request_checks.h"
#include "http/socket_system.h"
#include "http/socket_wait.h"

namespace ombrix::http {
namespace detail {

// The read buffer goes back to the system with the others: many connections ending together
// (a flood turned away) would leave their buffers in the heap for good.
conn::~conn() {
  if (watchId != 0) sh->hangups.closing(*this);  // never closed: its socket closes now
  noteLargeAllocation(buf.capacity());
  buf = beast::flat_buffer();
  releaseNotedMemory();
}

void conn::closeLocked() {
  sh->hangups.closing(*this);
  error_code ec;
  timer.cancel();
  sock.close(ec);
  open = false;
}

void conn::cut() {
  cutNow = true;
  std::lock_guard lock(mu);
  if (open) shutdownBoth(fd);
  if (reqCancel) reqCancel();
}

void conn::closeIfNotActive() {
  asio::post(home->ioc, [weak = weak_from_this()] {
    auto c = weak.lock();
    if (!c) return;
    std::lock_guard lock(c->mu);
    if (c->state != phase::active) c->closeLocked();
  });
}

void conn::closeIfIdle() {
  asio::post(home->ioc, [weak = weak_from_this()] {
    auto c = weak.lock();
    if (!c) return;
    std::lock_guard lock(c->mu);
    if (c->state == phase::idle) c->closeLocked();
  });
}

void conn::giveWay(bool evenIfBusy) {
  asio::post(home->ioc, [weak = weak_from_this(), evenIfBusy] {
    auto c = weak.lock();
    if (!c) return;
    {
      std::lock_guard lock(c->mu);
      if (c->state != phase::active) return c->closeLocked();
    }
    if (evenIfBusy) c->cut();
  });
}

namespace {
constexpr int kCutLookMillis = 100;
}  // namespace

void hangupWatch::opened(const std::shared_ptr<conn>& c) {
  uint64_t id;
  {
    std::lock_guard lock(mu);
    id = ++lastId;
    conns.emplace(id, c);
  }
  c->watchId = id;
  if (!waiter.add(c->fd, id)) {
    std::lock_guard lock(mu);
    conns.erase(id);
    c->watchId = 0;
  }
}

void hangupWatch::closing(conn& c) {
  if (c.watchId == 0) return;
  waiter.remove(c.fd, c.watchId);
  std::lock_guard lock(mu);
  conns.erase(c.watchId);
  c.watchId = 0;
}

void hangupWatch::end() {
  {
    std::lock_guard lock(mu);
    ending = true;
  }
  waiter.interrupt();
}

void hangupWatch::run() {
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (ending) return;
    }
    std::vector<uint64_t> ids = waiter.wait();
    std::vector<std::shared_ptr<conn>> gone;
    {
      std::lock_guard lock(mu);
      for (uint64_t id : ids)
        if (auto it = conns.find(id); it != conns.end())
          if (auto c = it->second.lock()) gone.push_back(std::move(c));
    }
    for (const auto& c : gone) {
      std::lock_guard lock(c->mu);
      if (!c->open) continue;
      c->peerGone = true;
      if (c->reqCancel && !c->replySent) c->reqCancel();
    }
  }
}

connStream::readiness connStream::waitReady(bool forWrite, int millis, error_code& ec) {
  using clock = std::chrono::steady_clock;
  const auto until = millis >= 0 ? clock::now() + std::chrono::milliseconds(millis) : clock::time_point::max();
  for (;;) {
    if (c_.cutNow) {
      ec = asio::error::connection_aborted;
      return readiness::cut;
    }
    int wait = -1;
    if (millis >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now());
      wait = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    // Where a cut does not wake the wait, it goes in slices that look at the cut now and then.
    int slice = shutdownWakesWaits() ? wait : wait < 0 ? kCutLookMillis : std::min(wait, kCutLookMillis);
    auto r = pollSocket(c_.fd, forWrite, slice);
    if (r == pollResult::ready) return readiness::ready;
    if (r == pollResult::interrupted) continue;
    if (r == pollResult::timedOut && wait >= 0 && clock::now() >= until) return readiness::timedOut;
    if (r == pollResult::failed) {
      ec = asio::error::connection_aborted;
      return readiness::cut;
    }
  }
}

}  // namespace detail

namespace {

using namespace detail;

constexpr size_t kMaxHeaderBytes = (1u << 20) + 4096;
constexpr size_t kReadBuffer = 64u << 10;
// What a parsed header field takes beyond its bytes: the parser's record of it and the request's copy.
constexpr size_t kFieldCost = 256;
// A caller answered from its address is answered once its request line is in, or this much of it.
constexpr size_t kMaxRequestLine = 8u << 10;
// A request whose header took this much is worth giving back to the system once it is gone.
constexpr size_t kLargeHeader = 1u << 20;
constexpr auto kLinger = std::chrono::milliseconds(500);

void readHeader(const std::shared_ptr<conn>& c);

// Sets the connection's share of the header memory; false, leaving it as it was, when the new share
// would take all connections together beyond the budget.
bool chargeHeader(conn& c, size_t bytes) {
  auto& total = c.sh->headerMemory;
  if (bytes > c.headerCharge) {
    size_t more = bytes - c.headerCharge;
    if (total.fetch_add(more) + more > c.sh->opt.headerMemoryBudget) {
      total.fetch_sub(more);
      return false;
    }
  } else {
    total.fetch_sub(c.headerCharge - bytes);
  }
  c.headerCharge = bytes;
  return true;
}

// After a request, or at the end: its parsed header goes, and a buffer grown for a large header
// shrinks back, so that a kept connection holds no more than any other.
void releaseHeader(conn& c) {
  c.parser.reset();
  if (c.buf.capacity() > kReadBuffer) {
    c.buf.shrink_to_fit();
    c.buf.reserve(kReadBuffer);
  }
  size_t was = c.headerCharge;
  (void)chargeHeader(c, 0);
  if (was >= kLargeHeader) noteLargeAllocation(was);
  releaseNotedMemory();
}

// The end of a connection: its socket closed, its slot given back.
void endConnection(const std::shared_ptr<conn>& c) {
  {
    std::lock_guard lock(c->mu);
    c->state = phase::closing;
    c->closeLocked();
  }
  releaseHeader(*c);
  c->cancelCtx();
  auto& sh = *c->sh;
  {
    std::lock_guard lock(sh.mu);
    if (sh.conns.erase(c) > 0 && c->leaving) --sh.leaving;
  }
  sh.cv.notify_all();
  sh.notifySlot();
}

// Reads into the buffer on the lane's loop, then calls next; ends the connection on an error
// (the client left, or the socket was closed by a deadline or the shutdown).
template <class Next>
void readSome(const std::shared_ptr<conn>& c, Next next) {
  std::lock_guard lock(c->mu);
  if (!c->open) {
    asio::post(c->home->ioc, [c] { endConnection(c); });
    return;
  }
  c->sock.async_read_some(c->buf.prepare(kReadBuffer), [c, next](error_code ec, size_t n) {
    if (ec) {
      endConnection(c);
      return;
    }
    c->buf.commit(n);
    next(c);
  });
}

// The header clock: a client that has not sent its whole header by then is cut off. Most headers
// arrive whole in their first read and never need it.
void startHeaderClock(const std::shared_ptr<conn>& c) {
  std::lock_guard lock(c->mu);
  if (!c->open || c->headerClockRuns) return;
  c->headerClockRuns = true;
  c->timer.expires_at(c->headerStart + c->sh->opt.readHeaderTimeout);
  c->timer.async_wait([weak = c->weak_from_this(), no = c->requestNo](error_code ec) {
    if (ec) return;
    auto c = weak.lock();
    if (!c) return;
    std::lock_guard lock(c->mu);
    if (c->state == phase::header && c->requestNo == no) c->closeLocked();
  });
}

// Closing with unread bytes from the client makes the system send a reset, which can destroy the
// reply before the client reads it (a refused upload would never see its error). So: end our side,
// drop what still comes for up to half a second, then close.
void drainUntilClosed(const std::shared_ptr<conn>& c) {
  c->buf.clear();
  readSome(c, [](const std::shared_ptr<conn>& c) { drainUntilClosed(c); });
}

void lingerClose(const std::shared_ptr<conn>& c) {
  {
    std::lock_guard lock(c->mu);
    error_code ec;
    if (c->open) c->sock.shutdown(tcp::socket::shutdown_send, ec);
    if (!c->open || ec) {
      c->closeLocked();
    } else {
      c->state = phase::closing;
      c->timer.expires_after(kLinger);
      c->timer.async_wait([weak = c->weak_from_this()](error_code e) {
        if (e) return;
        if (auto c = weak.lock()) {
          std::lock_guard lock(c->mu);
          c->closeLocked();
        }
      });
    }
  }
  drainUntilClosed(c);
}

void newRequest(const std::shared_ptr<conn>& c, SteadyClock::time_point start) {
  std::lock_guard lock(c->mu);
  c->state = phase::header;
  c->idleSince = 0;
  ++c->requestNo;
  c->headerStart = start;
  c->headerClockRuns = false;
  c->lineChecked = false;
  c->headerBytes = 0;
  c->headerLines = 0;
  c->parser.emplace();
  c->parser->header_limit(kMaxHeaderBytes);
  c->parser->body_limit(boost::none);
}

// Between requests only the idle time-out applies (the server's sweep); the header clock starts
// with the first byte.
void waitForRequest(const std::shared_ptr<conn>& c) {
  {
    std::lock_guard lock(c->mu);
    c->state = phase::idle;
    c->idleSince = steadyNanos();
  }
  if (c->sh->shuttingDown) return endConnection(c);
  if (c->sh->someoneWaits) c->sh->notifySlot();
  readSome(c, [](const std::shared_ptr<conn>& c) {
    newRequest(c, SteadyClock::now());
    readHeader(c);
  });
}

// Runs the handler on this lane thread, then goes on with the connection.
void handleRequest(const std::shared_ptr<conn>& c) {
  bool open;
  {
    std::lock_guard lock(c->mu);
    c->timer.cancel();
    open = c->open;
    c->state = phase::active;
  }
  if (!open) return endConnection(c);
  exchangeEnd end;
  {
    workerPool::busy marked(*c->home);
    try {
      end = serveExchange(*c, c->ctx);
    } catch (...) {  // handlers' own throws are caught inside; this is the last line for the rest
      end = exchangeEnd::close;
    }
  }
  releaseHeader(*c);
  if (end == exchangeEnd::linger) return lingerClose(c);
  if (end == exchangeEnd::close || c->sh->shuttingDown || c->cutNow) return endConnection(c);
  if (c->buf.size() == 0) return waitForRequest(c);
  // The client sent its next request already.
  newRequest(c, SteadyClock::now());
  asio::post(c->home->ioc, [c] { readHeader(c); });
}

// Sends a reply of the server's own and closes: no handler, nothing more of the request is read.
template <class Send>
void replyWithoutHandler(const std::shared_ptr<conn>& c, Send send) {
  {
    std::lock_guard lock(c->mu);
    c->timer.cancel();
    c->state = phase::active;
  }
  releaseHeader(*c);
  {
    workerPool::busy marked(*c->home);
    send();
  }
  lingerClose(c);
}

void replyToBadHeader(const std::shared_ptr<conn>& c, const std::string& status) {
  replyWithoutHandler(c, [&] { replyAndClose(*c, status); });
}

// A caller answered from its address: once its request line is in (or enough of it), the reply.
void answerFromAddress(const std::shared_ptr<conn>& c) {
  if (!c->lineChecked && c->buf.size() <= kMaxRequestLine) {
    startHeaderClock(c);
    return readSome(c, [](const std::shared_ptr<conn>& c) { readHeader(c); });
  }
  auto in = c->buf.data();
  std::string_view got(static_cast<const char*>(in.data()), in.size());
  while (got.starts_with("\r\n")) got.remove_prefix(2);
  bool head = got.starts_with("HEAD ");
  const auto& a = *c->byAddress;
  std::string out = "HTTP/1.1 " + a.status + "\r\nContent-Type: " + a.contentType +
                    "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\nDate: " +
                    formatHTTPDate(std::chrono::system_clock::now()) + "\r\n\r\n";
  if (!head) out += a.body;
  replyWithoutHandler(c, [&] {
    error_code ec;
    connStream s(*c);
    asio::write(s, asio::buffer(out), ec);
  });
}

// Feeds what has arrived to the parser; reads more until the header is whole.
void readHeader(const std::shared_ptr<conn>& c) {
  auto& p = *c->parser;
  if (!c->lineChecked && c->buf.size() > 0) {
    auto in = c->buf.data();
    auto line = checkRequestLine(std::string_view(static_cast<const char*>(in.data()), in.size()));
    c->lineChecked = line.complete;
    if (!line.ok) return replyToBadHeader(c, "400 Bad Request");
    if (line.unsupportedVersion) return replyToBadHeader(c, kUnsupportedVersion);
  }
  if (c->byAddress) return answerFromAddress(c);
  error_code ec;
  while (c->buf.size() > 0 && !p.is_header_done()) {
    auto in = c->buf.data();
    size_t used = putGuarded(p, in, ec);
    std::string_view taken(static_cast<const char*>(in.data()), used);
    c->headerBytes += used;
    c->headerLines += static_cast<size_t>(std::count(taken.begin(), taken.end(), '\n'));
    c->buf.consume(used);
    if (ec == bhttp::error::need_more) {
      ec = {};
      break;
    }
    if (ec) break;
  }
  if (ec == bhttp::error::header_limit) return replyToBadHeader(c, "431 Request Header Fields Too Large");
  if (ec) return replyToBadHeader(c, "400 Bad Request");
  if (!chargeHeader(*c, c->buf.capacity() + c->headerBytes + c->headerLines * kFieldCost))
    return replyToBadHeader(c, "503 Service Unavailable");
  if (!p.is_header_done()) {
    startHeaderClock(c);
    return readSome(c, [](const std::shared_ptr<conn>& c) { readHeader(c); });
  }
  handleRequest(c);
}

// The connection whose slot a new one takes at the cap. For a caller always served: one from
// elsewhere, one waiting for its header before one in a handler, the oldest first; else, only once
// such callers fill even their own bound, the one idle the longest (a client between two requests
// is idle for microseconds: taking its slot would close one that is in use). For any other caller,
// the one idle the longest (for a caller from elsewhere, only one from elsewhere too).
std::shared_ptr<conn> slotToTake(serverShared& sh, bool newPreferred, bool beyondOwnBound) {
  bool ranked = sh.opt.alwaysServe != nullptr;
  std::shared_ptr<conn> idle, other;
  int64_t idleSince = 0;
  bool otherBusy = true;
  for (const auto& c : sh.conns) {
    if (c->leaving) continue;
    int64_t since = c->idleSince.load();
    if (since != 0 && (newPreferred || !c->preferred) && (!idle || since < idleSince)) {
      idle = c;
      idleSince = since;
    }
    if (!ranked || !newPreferred || c->preferred) continue;
    bool busy = c->activeSince.load() != 0;
    if (!other || (otherBusy && !busy) || (busy == otherBusy && c->accepted < other->accepted)) {
      other = c;
      otherBusy = busy;
    }
  }
  if (ranked && newPreferred) return other ? other : beyondOwnBound ? idle : nullptr;
  return idle;
}

// Callers always served may hold this many connections: half the descriptors the process may hold
// (a proxied request takes a second one) less a reserve for files and pipes, at most 16384 (their
// buffers), never fewer than the cap.
size_t alwaysServedBound(size_t cap) {
  size_t fds = descriptorLimit();
  size_t room = fds > 256 ? (fds - 256) / 2 : 0;
  return std::max(cap, std::min<size_t>(room, 16384));
}

// A lane per four cores, two to four: the API serves one Mac, and a few busy lanes answer faster
// than many that keep falling asleep and being woken.
size_t defaultLanes() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>((cores + 3) / 4, 2, 4);
}

}  // namespace

struct Server::Impl {
  std::shared_ptr<serverShared> sh = std::make_shared<serverShared>();
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<workerPool> pool;
  asio::steady_timer idleSweep{ioc};
  std::optional<Error> acceptErr;
  // Accept loop thread only: an accepted connection waiting for a slot (accepting pauses meanwhile),
  // and the spell at the cap: whether one runs, and how many it has turned away or made wait. A
  // caller that keeps one slot free and fills it over and over would otherwise log a line each time.
  std::shared_ptr<conn> waiting;
  bool atCap = false;
  uint64_t turnedAway = 0;
  asio::steady_timer capQuiet{ioc};
  std::chrono::milliseconds backoff{0};
  size_t alwaysServedLimit = 0;  // set by serve: callers always served go beyond the cap up to it

  void startAccept() {
    if (!acceptor.is_open() || waiting) return;
    auto home = pool->pick();
    asyncAccept(acceptor, home->ioc, [this, home](error_code ec, tcp::socket s) { accepted(home, std::move(s), ec); });
  }

  void accepted(const std::shared_ptr<lane>& home, tcp::socket s, error_code ec) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      bool temporary = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                       ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                       ec == asio::error::connection_reset || ec == asio::error::try_again;
      if (!temporary) {
        acceptErr = Error("accept: " + socketErrorText(ec));
        stop();
        return;
      }
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
      sh->log("accept error: " + socketErrorText(ec) + "; retrying in " + std::to_string(backoff.count()) + "ms");
      retry.expires_after(backoff);
      retry.async_wait([this](error_code e) {
        if (!e) startAccept();
      });
      return;
    }
    backoff = std::chrono::milliseconds(0);
    auto c = std::make_shared<conn>(sh, home, std::move(s));
    c->accepted = SteadyClock::now();  // the header clock starts now, not when the accept was posted
    error_code ignored;
    c->remote = endpointText(c->sock.remote_endpoint(ignored));
    c->sock.set_option(tcp::no_delay(true), ignored);  // flushed pieces go out at once, as a stream should
    c->sock.non_blocking(true, ignored);               // handlers wait in connStream, where a cut reaches them
    c->buf.reserve(kReadBuffer);                       // reads fill the free capacity: keep it large for bodies
    c->open = true;
    c->fd = c->sock.native_handle();
    sh->hangups.opened(c);
    c->preferred = !sh->opt.alwaysServe || sh->opt.alwaysServe(c->remote);
    if (sh->opt.answerByAddress) c->byAddress = sh->opt.answerByAddress(c->remote);
    admit(c);
    startAccept();
  }

  // A free slot, else the slot of a connection that gives way, else for a caller always served a
  // place beyond the cap; else such a caller waits for one and any other is turned away. again: the
  // one that waited, trying once more.
  void admit(const std::shared_ptr<conn>& c, bool again = false) {
    std::shared_ptr<conn> giving;
    {
      std::lock_guard lock(sh->mu);
      size_t counted = sh->conns.size() - sh->leaving;
      if (counted >= sh->opt.maxConnections) {
        bool boundReached = counted >= alwaysServedLimit;
        giving = slotToTake(*sh, c->preferred, boundReached);
        bool letInBeyond = !giving && c->preferred && sh->opt.alwaysServe && !boundReached;
        if (!giving && !letInBeyond) {
          if (!again) noteTurnedAway();
          if (c->preferred) {
            waiting = c;
            sh->someoneWaits = true;
          }
          return;  // one turned away closes as it goes
        }
        if (giving) {
          giving->leaving = true;
          ++sh->leaving;
        }
      }
      sh->conns.insert(c);
    }
    if (giving) giving->giveWay(!giving->preferred);
    asio::post(c->home->ioc, [c] {
      newRequest(c, c->accepted);
      startHeaderClock(c);  // the client may send nothing at all
      readSome(c, [](const std::shared_ptr<conn>& c) { readHeader(c); });
    });
  }

  void slotFreed() {
    if (!waiting) return;
    auto c = std::move(waiting);
    waiting.reset();
    sh->someoneWaits = false;
    admit(c, true);
    startAccept();
  }

  // GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  std::string capText() const { return "(" + std::to_string(sh->opt.maxConnections) + ")"; }
#pragma GCC diagnostic pop

  void noteTurnedAway() {
    if (!atCap) {
      atCap = true;
      turnedAway = 0;
      sh->log("too many connections " + capText() + "; " +
              (sh->opt.alwaysServe ? "new ones from elsewhere are turned away" : "new ones wait until one closes"));
    }
    ++turnedAway;
    capQuiet.expires_after(sh->opt.capQuietPeriod);  // cancels the wait armed by the one before
    capQuiet.async_wait([this](error_code ec) {
      if (!ec) endCapSpell();
    });
  }

  void endCapSpell() {
    if (!atCap) return;
    atCap = false;
    sh->log("connections no longer at the cap " + capText() + ": " + std::to_string(turnedAway) +
            (sh->opt.alwaysServe ? " turned away meanwhile" : " had to wait"));
  }

  // Closes the keep-alive connections idle for longer than the time-out.
  void sweepIdle() {
    auto limit = sh->opt.idleTimeout;
    if (limit.count() <= 0) return;
    idleSweep.expires_after(std::clamp<std::chrono::milliseconds>(limit / 4, std::chrono::milliseconds(10),
                                                                 std::chrono::milliseconds(1000)));
    idleSweep.async_wait([this, limit](error_code ec) {
      if (ec || !acceptor.is_open()) return;
      int64_t before = steadyNanos() - std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
      std::vector<std::shared_ptr<conn>> idle;
      {
        std::lock_guard lock(sh->mu);
        for (const auto& c : sh->conns) {
          int64_t since = c->idleSince.load();
          if (since != 0 && since <= before) idle.push_back(c);
        }
      }
      for (const auto& c : idle) c->closeIfIdle();
      sweepIdle();
    });
  }

  void stop() {
    error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    idleSweep.cancel();
    capQuiet.cancel();
    endCapSpell();
    waiting.reset();
    work.reset();
  }
};

Server::Server(Handler handler, serverOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->sh->handler = std::move(handler);
  impl_->sh->opt = std::move(options);
  if (impl_->sh->opt.maxConnections == 0) impl_->sh->opt.maxConnections = 1;
}

Server::~Server() {
  if (impl_) {
    impl_->stop();
    if (impl_->pool) impl_->pool->stop();
  }
}

Result<uint16_t> Server::listen(const std::string& ip, uint16_t port) {
  ignoreBrokenPipeSignal();
  error_code ec;
  auto addr = asio::ip::make_address(ip, ec);
  if (ec) return fail("listen tcp " + ip + ":" + std::to_string(port) + ": invalid address");
  tcp::endpoint ep(addr, port);
  auto& a = impl_->acceptor;
  auto failed = [&](const char* op) {
    std::string text = "listen tcp " + endpointText(ep) + ": " + op + ": " + socketErrorText(ec);
    error_code ignored;
    a.close(ignored);
    return fail(Error(text, ec.value()));
  };
  openListener(a, ep.protocol(), ec);
  if (ec) return failed("socket");
  allowQuickRebind(a, ec);
  a.bind(ep, ec);
  if (ec) return failed("bind");
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  return a.local_endpoint(ec).port();
}

Status Server::serve(const Context& ctx) {
  auto& im = *impl_;
  auto sh = im.sh;
  if (!im.acceptor.is_open()) return fail("http: server is not listening");
  if (im.pool) return fail("http: server already served");
  size_t lanes = defaultLanes();
  im.pool = std::make_unique<workerPool>(lanes, sh->opt.maxConnections + lanes);
  taskGroup watching;  // the hang-up watch, ended and joined before the lanes stop
  {
    std::lock_guard lock(sh->hangups.mu);
    sh->hangups.ending = false;
  }
  if (!watching.spawn([sh] { sh->hangups.run(); })) return fail("http: no thread for the hang-up watch");
  sh->serveCtx = ctx;  // set before the first accept; read only by connections
  im.alwaysServedLimit = alwaysServedBound(sh->opt.maxConnections);
  im.work.emplace(im.ioc.get_executor());
  {
    std::lock_guard lock(sh->mu);
    sh->slotFreed = [&im] { asio::post(im.ioc, [&im] { im.slotFreed(); }); };
  }
  // Registered before any connection hangs off ctx, so it runs before their contexts are cancelled:
  // a handler that wakes from the cancel replies with "Connection: close".
  auto reg = ctx.onCancel([&im] {
    im.sh->shuttingDown = true;
    asio::post(im.ioc, [&im] { im.stop(); });
  });
  im.startAccept();
  im.sweepIdle();
  im.ioc.run();
  reg.reset();
  {
    std::lock_guard lock(sh->mu);
    sh->slotFreed = nullptr;
  }

  // Shutdown: no new requests; idle connections close now, running requests get the deadline.
  sh->shuttingDown = true;
  std::unique_lock lock(sh->mu);
  for (const auto& c : sh->conns) c->closeIfNotActive();
  auto deadline = SteadyClock::now() + sh->opt.shutdownTimeout;
  sh->cv.wait_until(lock, deadline, [&] { return sh->conns.empty(); });
  for (const auto& c : sh->conns) {
    c->cut();
    c->closeIfNotActive();
  }
  lock.unlock();
  sh->hangups.end();
  watching.join();
  im.pool->stop();
  im.ioc.restart();
  im.ioc.poll();  // drop pending accept handlers
  if (im.acceptErr) return fail(*im.acceptErr);
  return ok();
}

}  // namespace ombrix::http
