// The server: an acceptor on the caller's thread, a thread per connection. Each connection owns a
// private io_context that only its thread runs; the shutdown path and the header deadline reach it
// by posting, so no socket is touched from two threads.
#include "http/server.h"

#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "http/blocking_io.h"
#include "http/escape.h"
#include "http/http_date.h"
#include "http/sniff.h"
#include "http/status_text.h"

namespace ombrix::http {
namespace {

using namespace detail;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr size_t kMaxHeaderBytes = (1u << 20) + 4096;
constexpr size_t kBufferBeforeChunking = 2048;  // a reply this small goes out with a Content-Length
constexpr size_t kMaxDrainAfterHandler = 256u << 10;
constexpr size_t kReadBuffer = 64u << 10;

// Runs callbacks at deadlines on one thread; entries are removed when no longer needed.
class deadlineWatch {
 public:
  ~deadlineWatch() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
      else thread_.join();
    }
  }
  uint64_t add(SteadyClock::time_point at, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    uint64_t id = next_++;
    byId_[id] = byTime_.emplace(at, std::make_pair(id, std::move(fn)));
    cv_.notify_one();
    return id;
  }
  void remove(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    byTime_.erase(it->second);
    byId_.erase(it);
  }

 private:
  using entries = std::multimap<SteadyClock::time_point, std::pair<uint64_t, std::function<void()>>>;
  void loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (byTime_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = byTime_.begin();
      if (auto at = it->first; SteadyClock::now() < at) {
        cv_.wait_until(lock, at);  // a copy: the entry may be removed while we wait
        continue;
      }
      auto fn = std::move(it->second.second);
      byId_.erase(it->second.first);
      byTime_.erase(it);
      lock.unlock();
      fn();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  entries byTime_;
  std::map<uint64_t, entries::iterator> byId_;
  uint64_t next_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

enum class phase { idle, header, active };

struct conn {
  asio::io_context ioc{1};
  tcp::socket sock{ioc};
  std::string remote;
  SteadyClock::time_point accepted = SteadyClock::now();
  std::atomic<phase> state{phase::header};
  uint64_t requestNo = 0;  // connection thread only

  std::mutex mu;        // guards the native handle while the socket is open, and reqCancel
  bool open = false;
  boost::asio::detail::socket_type fd = 0;  // SOCKET on Windows, a descriptor elsewhere
  CancelFunc reqCancel;

  void setOpen() {
    std::lock_guard lock(mu);
    open = true;
    fd = sock.native_handle();
  }
  // Connection thread (or a handler posted to it) only.
  void closeHere() {
    std::lock_guard lock(mu);
    error_code ec;
    sock.close(ec);
    open = false;
  }
  // Any thread: cuts the connection now, whatever the connection thread is doing.
  void cut() {
    std::lock_guard lock(mu);
    if (open) {
#ifdef _WIN32
      ::shutdown(fd, SD_BOTH);
#else
      ::shutdown(fd, SHUT_RDWR);
#endif
    }
    if (reqCancel) reqCancel();
  }
};

// Watches the connections whose handler runs, and cancels a request's context when its client
// hangs up, even while the handler does no I/O. Polls every 200 ms while any handler runs.
class hangupWatch {
 public:
  ~hangupWatch() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
      else thread_.join();
    }
  }
  void add(const std::shared_ptr<conn>& c) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    watched_.insert(c);
    cv_.notify_one();
  }
  void remove(const std::shared_ptr<conn>& c) {
    std::lock_guard lock(mu_);
    watched_.erase(c);
  }

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::shared_ptr<conn>> watched_;
  bool stop_ = false;
  std::thread thread_;
};

struct shared {
  Handler handler;
  serverOptions opt;
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<conn>> conns;
  std::atomic<bool> shuttingDown{false};
  std::function<void()> slotFreed;  // mu; set while serve runs
  deadlineWatch watch;
  hangupWatch hangups;

  void log(std::string_view msg) {
    if (opt.log) opt.log->writeLine(opt.logPrefix + std::string(msg));
  }
};

#ifdef _WIN32
// Readable with nothing to read is the end of the stream; bytes waiting are a next request or the
// body the handler is still reading. Never a blocking peek: the handler may take those bytes first,
// and a peek stuck on a socket keeps it open in the system after the connection closes it.
bool endOfStream(SOCKET fd) {
  u_long avail = 0;
  if (ioctlsocket(fd, FIONREAD, &avail) != 0) return true;
  if (avail > 0) return false;
  WSAPOLLFD again{};
  again.fd = fd;
  again.events = POLLRDNORM;
  if (WSAPoll(&again, 1, 0) <= 0) return false;  // the bytes were read meanwhile: still there
  if (again.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  if (ioctlsocket(fd, FIONREAD, &avail) != 0) return true;
  return avail == 0;
}
#endif

void hangupWatch::loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (watched_.empty()) {
      cv_.wait(lock);
      continue;
    }
    std::vector<std::shared_ptr<conn>> list(watched_.begin(), watched_.end());
    lock.unlock();
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<conn>> polled;
    for (const auto& c : list) {
      std::lock_guard cl(c->mu);
      if (!c->open) continue;
      pollfd p{};
      p.fd = c->fd;
#ifdef _WIN32
      p.events = POLLRDNORM;
#else
      p.events = POLLRDHUP;  // only a hang-up: bytes of a next request are no reason to stop
#endif
      fds.push_back(p);
      polled.push_back(c);
    }
#ifdef _WIN32
    int n = fds.empty() ? 0 : WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), 200);
#else
    int n = fds.empty() ? 0 : ::poll(fds.data(), fds.size(), 200);
#endif
    std::vector<std::shared_ptr<conn>> done;
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto& c = polled[i];
      std::lock_guard cl(c->mu);
      if (!c->open) continue;
      bool gone = true;
#ifdef _WIN32
      if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) gone = endOfStream(c->fd);
#endif
      if (gone && c->reqCancel) c->reqCancel();
      done.push_back(c);  // either way there is nothing more to learn from this one
    }
    if (fds.empty() || n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lock.lock();
    for (const auto& c : done) watched_.erase(c);
  }
}

// Posts to the connection's thread: close unless a request is being handled.
void closeIfNotActive(const std::shared_ptr<conn>& c) {
  std::weak_ptr<conn> weak = c;
  asio::post(c->ioc, [weak] {
    if (auto c = weak.lock(); c && c->state != phase::active) c->closeHere();
  });
}

bool http11(unsigned version) { return version >= 11; }

std::string sanitizeValue(std::string v) {
  for (char& ch : v)
    if (ch == '\r' || ch == '\n') ch = ' ';
  return v;
}

bool bodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// Splits the request target into path and query; nullopt when it is not a usable target.
struct target {
  std::string path, rawQuery;
};
std::optional<target> parseTarget(std::string_view t) {
  if (t == "*") return target{"*", ""};
  if (!t.starts_with("/")) {
    size_t scheme = t.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    size_t slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  size_t q = t.find('?');
  auto path = unescape(t.substr(0, q), escapeMode::path);
  if (!path) return std::nullopt;
  return target{*path, q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1))};
}

class connection;

class bodyReader final : public BodyReader {
 public:
  bodyReader(conn& c, beast::flat_buffer& buf, bhttp::request_parser<bhttp::buffer_body>& p, bool expectContinue)
      : c_(c), buf_(buf), p_(p), expectContinue_(expectContinue) {}

  Result<size_t> read(char* out, size_t n) override {
    if (p_.is_done() || n == 0) return size_t{0};
    if (failed_) return fail(failed_->text());
    if (expectContinue_ && !sentContinue_) {
      sentContinue_ = true;
      static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
      auto r = await(c_.ioc, [&](auto h) { asio::async_write(c_.sock, asio::buffer(cont), h); });
      if (r.ec) return failWith(r.ec);
    }
    for (;;) {
      p_.get().body().data = out;
      p_.get().body().size = n;
      p_.get().body().more = true;
      auto r = await(c_.ioc, [&](auto h) { bhttp::async_read_some(c_.sock, buf_, p_, h); });
      if (r.ec && r.ec != bhttp::error::need_buffer) return failWith(r.ec);
      size_t got = n - p_.get().body().size;
      if (got > 0 || p_.is_done()) return got;
    }
  }
  void noteTooLarge() override { tooLarge = true; }

  bool done() const { return p_.is_done(); }
  bool broken() const { return failed_.has_value(); }
  bool continuePending() const { return expectContinue_ && !sentContinue_; }
  bool tooLarge = false;

 private:
  std::unexpected<Error> failWith(const error_code& ec) {
    std::string text = ec == asio::error::eof || ec == bhttp::error::partial_message ? "unexpected EOF"
                                                                                     : socketErrorText(ec);
    failed_ = Error(text);
    return fail(text);
  }
  conn& c_;
  beast::flat_buffer& buf_;
  bhttp::request_parser<bhttp::buffer_body>& p_;
  bool expectContinue_;
  bool sentContinue_ = false;
  std::optional<Error> failed_;
};

class responseWriter final : public ResponseWriter {
 public:
  responseWriter(conn& c, shared& sh, bool head, bool http11, bool keepAlive, bodyReader& body)
      : c_(c), sh_(sh), head_(head), http11_(http11), keepAlive_(keepAlive), body_(body) {}

  Header& header() override { return h_; }
  bool headerSent() const override { return wroteHeader_; }

  void writeHeader(int status) override {
    if (wroteHeader_) return;
    wroteHeader_ = true;
    status_ = status;
    std::string cl = h_.get("Content-Length");
    if (!cl.empty()) {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
      if (ec == std::errc() && p == cl.data() + cl.size() && v >= 0) declared_ = v;
      else h_.del("Content-Length");
    }
  }

  Status write(std::string_view data) override {
    if (!wroteHeader_) writeHeader(200);
    if (failed_) return fail(*failed_);
    if (!bodyAllowed(status_)) return fail("http: request method or response status code does not allow body");
    if (declared_ >= 0 && written_ + static_cast<int64_t>(data.size()) > declared_)
      return fail("http: wrote more than the declared Content-Length");
    written_ += static_cast<int64_t>(data.size());
    if (head_) return ok();
    if (!headerOut_) {
      pending_.append(data);
      if (pending_.size() <= kBufferBeforeChunking) return ok();
      return sendHeader(false);
    }
    return sendBody(data, false);
  }

  Status flush() override {
    if (!wroteHeader_) writeHeader(200);
    if (failed_) return fail(*failed_);
    if (!headerOut_) return sendHeader(false);
    return ok();
  }

  void abort() override {
    aborted_ = true;
    closeAfter = true;
  }

  // After the handler returned: completes the reply.
  void finish() {
    if (aborted_ || failed_) {
      closeAfter = true;
      return;
    }
    if (!wroteHeader_) writeHeader(200);
    if (!headerOut_) {
      (void)sendHeader(true);
    } else if (chunked_) {
      static const std::string last = "0\r\n\r\n";
      (void)sendRaw({asio::buffer(last)});
    }
    if (declared_ >= 0 && written_ < declared_ && !head_) closeAfter = true;
  }

  bool closeAfter = false;
  bool completed() const { return !aborted_ && !failed_; }

 private:
  // The status line and the header, with whatever body bytes are pending.
  Status sendHeader(bool final) {
    headerOut_ = true;
    bool allowed = bodyAllowed(status_);
    if (final) {
      if (allowed && declared_ < 0 && !h_.has("Transfer-Encoding") && (!head_ || !pending_.empty() || written_ > 0)) {
        declared_ = written_;
        h_.set("Content-Length", std::to_string(written_));
      }
    } else if (allowed && declared_ < 0 && !head_) {
      if (http11_) chunked_ = true;
      else closeAfter = true;  // the end of the body is the end of the connection
    }
    if (!allowed) {
      h_.del("Content-Length");
      h_.del("Transfer-Encoding");
    }
    if (!body_.done()) {
      // The handler replies before reading the whole body: drain a little, else close after the reply.
      if (final && !body_.tooLarge && !body_.broken() && !body_.continuePending()) {
        char scratch[8192];
        size_t drained = 0;
        while (!body_.done() && drained <= kMaxDrainAfterHandler) {
          auto n = body_.read(scratch, sizeof scratch);
          if (!n || *n == 0) break;
          drained += *n;
        }
      }
      if (!body_.done()) closeAfter = true;
    }
    if (body_.tooLarge) closeAfter = true;
    if (sh_.shuttingDown) closeAfter = true;
    if (!keepAlive_) closeAfter = true;

    if (allowed && !pending_.empty() && !h_.has("Content-Type")) h_.set("Content-Type", detectContentType(pending_));
    if (chunked_) h_.set("Transfer-Encoding", "chunked");
    if (closeAfter) h_.set("Connection", "close");
    else if (!http11_) h_.set("Connection", "keep-alive");
    if (!h_.has("Date")) h_.set("Date", formatHTTPDate(std::chrono::system_clock::now()));

    std::string text = statusText(status_);
    std::string out = "HTTP/1.1 " + std::to_string(status_) + " " +
                      (text.empty() ? "status code " + std::to_string(status_) : text) + "\r\n";
    for (const auto& [k, v] : h_.fields()) {
      out += k;
      out += ": ";
      out += sanitizeValue(v);
      out += "\r\n";
    }
    out += "\r\n";
    if (pending_.empty() || head_ || !allowed) return sendRaw({asio::buffer(out)});
    std::string body = std::move(pending_);
    pending_.clear();
    if (!chunked_) return sendRaw({asio::buffer(out), asio::buffer(body)});
    headerText_ = std::move(out);
    return sendBody(body, true);
  }

  Status sendBody(std::string_view data, bool withHeader) {
    if (data.empty() && !withHeader) return ok();
    std::vector<asio::const_buffer> bufs;
    if (withHeader) bufs.push_back(asio::buffer(headerText_));
    char size[24];
    if (chunked_) {
      int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      bufs.push_back(asio::buffer(size, static_cast<size_t>(n)));
    }
    bufs.push_back(asio::buffer(data.data(), data.size()));
    if (chunked_) bufs.push_back(asio::buffer("\r\n", 2));
    return sendRaw(std::move(bufs));
  }

  Status sendRaw(std::vector<asio::const_buffer> bufs) {
    if (failed_) return fail(*failed_);
    auto r = await(c_.ioc, [&](auto h) { asio::async_write(c_.sock, bufs, h); });
    if (r.ec) {
      failed_ = socketErrorText(r.ec);
      closeAfter = true;
      std::lock_guard lock(c_.mu);
      if (c_.reqCancel) c_.reqCancel();  // the client is gone
      return fail(*failed_);
    }
    return ok();
  }

  conn& c_;
  shared& sh_;
  bool head_, http11_, keepAlive_;
  bodyReader& body_;
  Header h_;
  int status_ = 200;
  bool wroteHeader_ = false, headerOut_ = false, chunked_ = false, aborted_ = false;
  int64_t declared_ = -1, written_ = 0;
  std::string pending_, headerText_;
  std::optional<std::string> failed_;
};

// The plain replies the server sends itself before closing, like "400 Bad Request".
void replyAndClose(conn& c, const std::string& publicErr) {
  std::string out = "HTTP/1.1 " + publicErr +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + publicErr;
  await(c.ioc, [&](auto h) { asio::async_write(c.sock, asio::buffer(out), h); });
}

// Closing with unread bytes from the client makes the system send a reset, which can destroy the
// reply before the client reads it (a refused upload would never see its error). So: end our side,
// drop what still comes for up to half a second, then close.
void lingerClose(shared& sh, const std::shared_ptr<conn>& c) {
  error_code ec;
  c->sock.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return;
  uint64_t no = ++c->requestNo;
  c->state = phase::idle;
  std::weak_ptr<conn> weak = c;
  uint64_t id = sh.watch.add(SteadyClock::now() + std::chrono::milliseconds(500), [weak, no] {
    if (auto c = weak.lock())
      asio::post(c->ioc, [weak, no] {
        if (auto c = weak.lock(); c && c->requestNo == no) c->closeHere();
      });
  });
  std::vector<char> scratch(16384);
  for (;;) {
    auto r = await(c->ioc, [&](auto h) { c->sock.async_read_some(asio::buffer(scratch), h); });
    if (r.ec) break;
  }
  sh.watch.remove(id);
}

void serveConnection(const std::shared_ptr<shared>& sh, const std::shared_ptr<conn>& c) {
  auto [connCtx, connCancel] = withCancel(Context::background());
  ScopedCancel endConn(connCancel);
  beast::flat_buffer buf;
  buf.reserve(kReadBuffer);  // reads fill the free capacity: keep it large for bodies
  bool linger = false;
  for (bool first = true;; first = false) {
    if (!first) {
      c->state = phase::idle;
      if (sh->shuttingDown) break;
      if (buf.size() == 0) {
        // Between requests there is no time limit; the header clock starts with the first byte.
        auto r = await(c->ioc, [&](auto h) { c->sock.async_read_some(buf.prepare(kReadBuffer), h); });
        if (r.ec) break;
        buf.commit(r.n);
      }
    }
    c->state = phase::header;
    if (sh->shuttingDown) break;
    uint64_t no = ++c->requestNo;
    auto start = first ? c->accepted : SteadyClock::now();
    std::weak_ptr<conn> weak = c;
    uint64_t watchId = sh->watch.add(start + sh->opt.readHeaderTimeout, [weak, no] {
      auto c = weak.lock();
      if (!c) return;
      asio::post(c->ioc, [weak, no] {
        auto c = weak.lock();
        if (c && c->state == phase::header && c->requestNo == no) c->closeHere();
      });
    });
    bhttp::request_parser<bhttp::buffer_body> p;
    p.header_limit(kMaxHeaderBytes);
    p.body_limit(boost::none);
    auto r = await(c->ioc, [&](auto h) { bhttp::async_read_header(c->sock, buf, p, h); });
    sh->watch.remove(watchId);
    if (r.ec) {
      if (r.ec == bhttp::error::header_limit) {
        replyAndClose(*c, "431 Request Header Fields Too Large");
        linger = true;
      } else if (r.ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                 r.ec != bhttp::error::end_of_stream && r.ec != bhttp::error::partial_message) {
        replyAndClose(*c, "400 Bad Request");
        linger = true;
      }
      break;
    }
    c->state = phase::active;

    auto& msg = p.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    bool is11 = http11(msg.version());
    auto tgt = parseTarget(req.target);
    if (!tgt) {
      replyAndClose(*c, "400 Bad Request");
      linger = true;
      break;
    }
    req.path = std::move(tgt->path);
    req.rawQuery = std::move(tgt->rawQuery);
    for (const auto& f : msg) req.header.add(std::string(f.name_string()), std::string(f.value()));
    req.host = req.header.get("Host");
    if (is11 && !req.header.has("Host")) {
      replyAndClose(*c, "400 Bad Request: missing required Host header");
      linger = true;
      break;
    }
    req.remoteAddr = c->remote;
    if (p.chunked()) req.contentLength = -1;
    else req.contentLength = p.content_length() ? static_cast<int64_t>(*p.content_length()) : 0;
    // Requests hang off their connection's context, so no lock is shared between connections.
    auto [ctx, cancel] = withCancel(connCtx);
    {
      std::lock_guard lock(c->mu);
      c->reqCancel = cancel;
    }
    req.ctx = ctx;

    std::string expect = req.header.get("Expect");
    bool expectContinue = is11 && (expect == "100-continue" || expect == "100-Continue") && !p.is_done();
    bodyReader body(*c, buf, p, expectContinue);
    req.body = &body;

    std::string connHdr = req.header.get("Connection");
    auto has = [&](std::string_view tok) {
      std::string lower;
      for (char ch : connHdr) lower.push_back(asciiLower(ch));
      return lower.find(tok) != std::string::npos;
    };
    bool keepAlive = is11 ? !has("close") : has("keep-alive");
    responseWriter w(*c, *sh, req.method == "HEAD", is11, keepAlive, body);
    sh->hangups.add(c);
    try {
      sh->handler(w, req);
    } catch (const std::exception& e) {
      sh->log(std::string("panic serving ") + c->remote + ": " + e.what());
      w.abort();
    } catch (...) {
      sh->log("panic serving " + c->remote);
      w.abort();
    }
    sh->hangups.remove(c);
    w.finish();
    {
      std::lock_guard lock(c->mu);
      c->reqCancel = CancelFunc();
    }
    cancel();
    if (w.closeAfter || body.broken()) {
      linger = w.completed() && !body.broken();
      break;
    }
    // Bytes of this body that the parser has not consumed stay in buf for the next request.
  }
  if (linger) lingerClose(*sh, c);
  c->closeHere();
}

}  // namespace

struct Server::Impl {
  std::shared_ptr<shared> sh = std::make_shared<shared>();
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<Error> acceptErr;
  bool paused = false;  // accept loop thread only
  std::chrono::milliseconds backoff{0};

  void startAccept() {
    if (!acceptor.is_open()) return;
    {
      std::lock_guard lock(sh->mu);
      if (sh->conns.size() >= sh->opt.maxConnections) {
        if (!paused)
          sh->log("too many connections (" + std::to_string(sh->opt.maxConnections) +
                  "); new ones wait until one closes");
        paused = true;
        return;
      }
    }
    paused = false;
    auto c = std::make_shared<conn>();
    acceptor.async_accept(c->sock, [this, c](error_code ec) { accepted(c, ec); });
  }

  void accepted(const std::shared_ptr<conn>& c, error_code ec) {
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
    c->accepted = SteadyClock::now();  // the header clock starts now, not when the accept was posted
    error_code ignored;
    auto ep = c->sock.remote_endpoint(ignored);
    c->remote = endpointText(ep);
    c->sock.set_option(tcp::no_delay(true), ignored);  // flushed pieces go out at once, as a stream should
    c->setOpen();
    {
      std::lock_guard lock(sh->mu);
      sh->conns.insert(c);
    }
    try {
      std::thread([sh = sh, c] {
        serveConnection(sh, c);
        std::function<void()> freed;
        {
          std::lock_guard lock(sh->mu);
          sh->conns.erase(c);
          freed = sh->slotFreed;
        }
        sh->cv.notify_all();
        if (freed) freed();
      }).detach();
    } catch (const std::system_error& e) {
      sh->log(std::string("cannot start a connection thread: ") + e.what());
      c->closeHere();
      std::lock_guard lock(sh->mu);
      sh->conns.erase(c);
    }
    startAccept();
  }

  void stop() {
    error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    work.reset();
  }
};

Server::Server(Handler handler, serverOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->sh->handler = std::move(handler);
  impl_->sh->opt = std::move(options);
  if (impl_->sh->opt.maxConnections == 0) impl_->sh->opt.maxConnections = 1;
}

Server::~Server() {
  if (impl_) impl_->stop();
}

Result<uint16_t> Server::listen(const std::string& ip, uint16_t port) {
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
  a.open(ep.protocol(), ec);
  if (ec) return failed("socket");
#ifndef _WIN32
  // Windows would let another socket share the port with this option; elsewhere it only allows a quick rebind.
  a.set_option(asio::socket_base::reuse_address(true), ec);
#endif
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
  im.work.emplace(im.ioc.get_executor());
  {
    std::lock_guard lock(sh->mu);
    sh->slotFreed = [&im] {
      asio::post(im.ioc, [&im] {
        if (im.paused) im.startAccept();
      });
    };
  }
  auto reg = ctx.onCancel([&im] { asio::post(im.ioc, [&im] { im.stop(); }); });
  im.startAccept();
  im.ioc.run();
  reg.reset();
  {
    std::lock_guard lock(sh->mu);
    sh->slotFreed = nullptr;
  }

  // Shutdown: no new requests; idle connections close now, running requests get the deadline.
  sh->shuttingDown = true;
  std::unique_lock lock(sh->mu);
  for (const auto& c : sh->conns) closeIfNotActive(c);
  auto deadline = SteadyClock::now() + sh->opt.shutdownTimeout;
  sh->cv.wait_until(lock, deadline, [&] { return sh->conns.empty(); });
  for (const auto& c : sh->conns) {
    c->cut();
    closeIfNotActive(c);
  }
  lock.unlock();
  im.ioc.restart();
  im.ioc.poll();  // drop pending accept handlers
  if (im.acceptErr) return fail(*im.acceptErr);
  return ok();
}

}  // namespace ombrix::http
