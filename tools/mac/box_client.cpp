#include "box_client.h"
#include "system.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <cstring>

namespace ombrix::mac {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kReplyCap = 64u << 20;
constexpr size_t kPiece = 1u << 20;
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kContinueWait = std::chrono::seconds(1);

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string firstValue(const headerList& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (sameName(k, name)) return v;
  return "";
}

template <class Fields>
headerList copyHeaders(const Fields& f) {
  headerList out;
  for (const auto& field : f) out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

std::string socketText(const error_code& ec) {
  if (ec == asio::error::connection_refused) return "connection refused";
  if (ec == asio::error::connection_reset) return "connection reset by the box";
  if (ec == asio::error::broken_pipe) return "the box closed the connection";
  if (ec == asio::error::timed_out) return "timed out";
  if (ec == asio::error::host_unreachable || ec == asio::error::network_unreachable) return "no route to the box";
  if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message)
    return "the box closed the connection";
  return ec.message();
}


// Ends the waits of a connection the box stopped answering: a cable pulled without a reset leaves
// reads and writes waiting for good. Armed while a request runs, fed by every piece that moves; its
// thread is joined when the client goes.
class stallGuard {
 public:
  using clock = std::chrono::steady_clock;
  stallGuard(std::chrono::seconds limit, std::function<void()> abort)
      : limit_(limit), abort_(std::move(abort)), thread_([this] { watch(); }) {}
  ~stallGuard() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  stallGuard(const stallGuard&) = delete;
  stallGuard& operator=(const stallGuard&) = delete;

  void arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
    fired_ = false;
    last_ = clock::now();
  }
  void moved() {
    std::lock_guard lock(mu_);
    last_ = clock::now();
  }
  void disarm() {
    std::lock_guard lock(mu_);
    armed_ = false;
  }
  bool fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }
  std::chrono::seconds limit() const { return limit_; }

 private:
  void watch() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      cv_.wait_for(lock, std::chrono::milliseconds(250));
      if (stop_ || !armed_ || fired_ || clock::now() - last_ < limit_) continue;
      fired_ = true;
      abort_();
    }
  }

  const std::chrono::seconds limit_;
  const std::function<void()> abort_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false, armed_ = false, fired_ = false;
  clock::time_point last_;
  std::thread thread_;  // last: starts once the rest is made
};

// Arms the guard for one request.
class armed {
 public:
  explicit armed(stallGuard& g) : g_(g) { g_.arm(); }
  ~armed() { g_.disarm(); }
  armed(const armed&) = delete;
  armed& operator=(const armed&) = delete;

 private:
  stallGuard& g_;
};

}  // namespace

std::string reply::header(std::string_view name) const { return firstValue(headers, name); }
std::string downloadHead::header(std::string_view name) const { return firstValue(headers, name); }

struct boxClient::impl {
  boxAddress box;
  asio::io_context ioc{1};
  tcp::socket sock{ioc};
  // The socket's handle for the guard's thread; -1 while none is open.
  std::atomic<int> handle{-1};
  stallGuard guard;
  beast::flat_buffer buf;
  bool reused = false;  // the connection carried a request before: the box may have closed it since
  // A download under way.
  std::optional<http::response_parser<http::buffer_body>> down;
  std::optional<uint64_t> downLeft;  // bytes left of a body with a length, read straight from the socket
  bool downChunked = false;
  bool downKeep = false;
  std::optional<reply> early;  // the box's final word on an upload before its body went
  bool bodyGoing = false;      // an upload's body began: the request is not sent again on its own

  impl(boxAddress b, std::chrono::seconds stall)
      : box(std::move(b)), guard(stall, [this] {
          if (const int h = handle.load(); h >= 0) abortSocket(h);
        }) {}

  std::string where() const { return box.hostHeader(); }

  Error reachError(const std::string& what) const { return Error("could not reach the box at " + where() + ": " + what); }
  Error lostError(const error_code& ec) {
    if (guard.fired())
      return Error(fmt::format("the box at {} sent nothing for {} s; gave up", where(), guard.limit().count()));
    return Error("the connection to the box at " + where() + " broke: " + socketText(ec));
  }

  void close() {
    handle = -1;
    error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
    buf.consume(buf.size());
    reused = false;
  }

  Status connect() {
    if (sock.is_open()) return ok();
    buf.consume(buf.size());
    error_code ec;
    tcp::resolver resolver(ioc);
    auto found = resolver.resolve(box.host, std::to_string(box.port), tcp::resolver::numeric_service, ec);
    if (ec) return fail(reachError("cannot resolve " + box.host + ": " + ec.message()));
    bool done = false;
    error_code cec;
    asio::async_connect(sock, found, [&](const error_code& e, const tcp::endpoint&) {
      cec = e;
      done = true;
    });
    ioc.restart();
    ioc.run_for(kConnectLimit);
    if (!done) {
      sock.close(ec);
      ioc.restart();
      ioc.run();  // the cancelled connect's handler
      ioc.restart();
      return fail(reachError("no answer within " + std::to_string(kConnectLimit.count()) + " s"));
    }
    ioc.restart();
    if (cec) {
      sock.close(ec);
      return fail(reachError(socketText(cec)));
    }
    sock.set_option(tcp::no_delay(true), ec);
    handle = static_cast<int>(sock.native_handle());
    reused = false;
    return ok();
  }

  template <class Req>
  void prepare(Req& req, const std::string& method, const std::string& target) {
    req.method_string(method);
    req.target(target);
    req.version(11);
    // The box takes requests addressed to it, and none that a web page makes (no Origin).
    req.set(http::field::host, box.hostHeader());
    req.set(http::field::user_agent, "ombrix-mac");
  }

  // Reads a whole reply with a capped body.
  Result<reply> readReply() {
    http::response_parser<http::string_body> p;
    p.body_limit(kReplyCap);
    error_code ec;
    http::read(sock, buf, p, ec);
    if (ec == http::error::body_limit) {
      close();
      return fail("the box's reply is larger than " + std::to_string(kReplyCap >> 20) + " MiB");
    }
    if (ec) {
      close();
      return fail(lostError(ec));
    }
    auto& res = p.get();
    reply r{static_cast<int>(res.result_int()), std::string(res.reason()), copyHeaders(res), std::move(res.body())};
    if (!res.keep_alive()) close();
    else reused = true;
    return r;
  }

  // Waits up to a second for the box's word on an upload's headers: "100 Continue" lets the body
  // go (and the box takes it straight from the socket, the buffer it read the headers into holding
  // none of it); a final reply, a refusal, ends the upload before its body. No word: the body goes.
  error_code awaitContinue() {
    error_code ec;
    if (buf.size() == 0) {
      bool ready = false;
      sock.async_wait(tcp::socket::wait_read, [&](const error_code& e) {
        ec = e;
        ready = true;
      });
      ioc.restart();
      ioc.run_for(kContinueWait);
      if (!ready) {
        error_code ignored;
        sock.cancel(ignored);
        ioc.restart();
        ioc.run();  // the cancelled wait's handler
        ioc.restart();
        return {};
      }
      ioc.restart();
      if (ec) return ec;
    }
    http::response_parser<http::string_body> p;
    p.body_limit(kReplyCap);
    http::read(sock, buf, p, ec);  // an interim reply is a message of its own, without a body
    if (ec) return ec;
    auto& res = p.get();
    if (res.result() == http::status::continue_) return {};
    early = reply{static_cast<int>(res.result_int()), std::string(res.reason()), copyHeaders(res), std::move(res.body())};
    close();  // the body the box expected never came: the connection cannot carry on
    return {};
  }

  // Runs one exchange; a connection the box closed while it sat idle is opened again once, as long
  // as no upload body went out (what arrived of it is for the caller to find out).
  template <class Send>
  Result<reply> exchange(Send&& send) {
    armed on(guard);
    for (int attempt = 0;; attempt++) {
      if (auto c = connect(); !c) return fail(c.error());
      const bool wasReused = reused;
      early.reset();
      bodyGoing = false;
      error_code ec = send();
      if (early) {
        reply r = std::move(*early);
        early.reset();
        return r;
      }
      if (ec) {
        // The box may have answered before taking the whole body (a refused upload): read that.
        if (ec != asio::error::broken_pipe && ec != asio::error::connection_reset) {
          close();
          return fail(lostError(ec));
        }
      }
      auto r = readReply();
      if (r || !wasReused || attempt > 0 || bodyGoing) return r;
      close();
    }
  }
};

boxClient::boxClient(boxAddress box, std::chrono::seconds stall)
    : box_(std::move(box)), impl_(std::make_unique<impl>(box_, stall)) {}
boxClient::~boxClient() = default;

Result<reply> boxClient::call(const std::string& method, const std::string& target,
                              const std::optional<std::string>& json) {
  auto& m = *impl_;
  return m.exchange([&]() -> error_code {
    http::request<http::string_body> req;
    m.prepare(req, method, target);
    if (json) {
      req.set(http::field::content_type, "application/json");
      req.body() = *json;
    }
    req.prepare_payload();
    error_code ec;
    http::write(m.sock, req, ec);
    return ec;
  });
}

Result<reply> boxClient::upload(const std::string& method, const std::string& target,
                                const std::filesystem::path& file, uint64_t offset, uint64_t length,
                                const headerList& extra, const std::function<void(uint64_t)>& onSent) {
  auto& m = *impl_;
  std::vector<char> piece(kPiece);
  std::string readError;
  auto r = m.exchange([&]() -> error_code {
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);  // the pieces are large already
    in.open(file, std::ios::binary);
    if (!in) {
      readError = "open " + file.string() + ": " + std::strerror(errno);
      return asio::error::operation_aborted;
    }
    if (offset > 0 && !in.seekg(static_cast<std::streamoff>(offset))) {
      readError = "seek " + file.string() + ": " + std::strerror(errno);
      return asio::error::operation_aborted;
    }
    http::request<http::empty_body> req;
    m.prepare(req, method, target);
    req.set(http::field::content_type, "application/octet-stream");
    req.content_length(length);
    if (length > 0) req.set(http::field::expect, "100-continue");  // an empty body has nothing to wait for
    for (const auto& [k, v] : extra) req.set(k, v);
    error_code ec;
    http::request_serializer<http::empty_body> sr(req);
    http::write_header(m.sock, sr, ec);
    if (ec) return ec;
    if (length > 0) {
      ec = m.awaitContinue();
      if (ec || m.early) return ec;
    }
    uint64_t left = length;
    m.bodyGoing = true;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      in.read(piece.data(), static_cast<std::streamsize>(want));
      const size_t got = static_cast<size_t>(in.gcount());
      if (got == 0) {
        // The file shrank under us: the body cannot be completed, so the connection goes.
        readError = "read " + file.string() + ": " + (in.bad() ? std::strerror(errno) : "the file got shorter");
        return asio::error::operation_aborted;
      }
      asio::write(m.sock, asio::buffer(piece.data(), got), ec);
      if (ec) return ec;
      m.guard.moved();
      left -= got;
      if (onSent) onSent(got);
    }
    return ec;
  });
  if (!readError.empty()) {
    m.close();
    return fail(readError);
  }
  return r;
}

Status boxClient::sendUpload(const std::string& method, const std::string& target, const std::filesystem::path& file,
                             uint64_t offset, uint64_t length, const headerList& extra,
                             const std::function<void(uint64_t)>& onSent) {
  auto& m = *impl_;
  armed on(m.guard);
  if (auto c = m.connect(); !c) return fail(c.error());
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(file, std::ios::binary);
  if (!in) return fail("open " + file.string() + ": " + std::strerror(errno));
  if (offset > 0 && !in.seekg(static_cast<std::streamoff>(offset)))
    return fail("seek " + file.string() + ": " + std::strerror(errno));
  http::request<http::empty_body> req;
  m.prepare(req, method, target);
  req.set(http::field::content_type, "application/octet-stream");
  req.content_length(length);
  for (const auto& [k, v] : extra) req.set(k, v);
  error_code ec;
  http::request_serializer<http::empty_body> sr(req);
  http::write_header(m.sock, sr, ec);
  std::vector<char> piece(kPiece);
  for (uint64_t left = length; !ec && left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    in.read(piece.data(), static_cast<std::streamsize>(want));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) {
      m.close();
      return fail("read " + file.string() + ": " + (in.bad() ? std::strerror(errno) : "the file got shorter"));
    }
    asio::write(m.sock, asio::buffer(piece.data(), got), ec);
    if (ec) break;
    m.guard.moved();
    left -= got;
    if (onSent) onSent(got);
  }
  if (ec) {
    Error e = m.lostError(ec);
    m.close();
    return fail(e);
  }
  return ok();
}

Result<reply> boxClient::readUploadReply() {
  auto& m = *impl_;
  armed on(m.guard);
  if (!m.sock.is_open()) return fail(Error("the connection to the box at " + m.where() + " is closed"));
  return m.readReply();
}

void boxClient::hangUp() { impl_->close(); }

Result<downloadHead> boxClient::openDownload(const std::string& target, const headerList& extra) {
  auto& m = *impl_;
  armed on(m.guard);
  for (int attempt = 0;; attempt++) {
    if (auto c = m.connect(); !c) return fail(c.error());
    const bool wasReused = m.reused;
    http::request<http::empty_body> req;
    m.prepare(req, "GET", target);
    for (const auto& [k, v] : extra) req.set(k, v);
    error_code ec;
    http::write(m.sock, req, ec);
    m.down.emplace();
    m.down->body_limit(boost::none);
    if (!ec) http::read_header(m.sock, m.buf, *m.down, ec);
    if (ec) {
      m.down.reset();
      m.close();
      if (wasReused && attempt == 0) continue;
      return fail(m.lostError(ec));
    }
    auto& res = m.down->get();
    downloadHead h{static_cast<int>(res.result_int()), std::string(res.reason()), copyHeaders(res), std::nullopt};
    m.downKeep = res.keep_alive();
    m.downChunked = m.down->chunked();
    m.downLeft.reset();
    if (auto len = m.down->content_length()) {
      h.length = *len;
      m.downLeft = *len;
    }
    if (m.down->is_done()) m.downLeft = 0;
    return h;
  }
}

Result<size_t> boxClient::readBody(char* out, size_t n) {
  auto& m = *impl_;
  if (!m.down) return size_t{0};
  armed on(m.guard);
  auto finish = [&]() {
    m.down.reset();
    if (!m.downKeep) m.close();
    else m.reused = true;
  };
  if (m.downLeft) {
    // A body of known length: what the parser's buffer holds first, then straight from the socket.
    if (*m.downLeft == 0) {
      finish();
      return size_t{0};
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(*m.downLeft, n));
    size_t got = 0;
    if (m.buf.size() > 0) {
      got = std::min(want, m.buf.size());
      std::memcpy(out, m.buf.data().data(), got);
      m.buf.consume(got);
    } else {
      error_code ec;
      got = m.sock.read_some(asio::buffer(out, want), ec);
      if (ec) {
        m.down.reset();
        m.close();
        return fail(m.lostError(ec));
      }
    }
    *m.downLeft -= got;
    return got;
  }
  // Chunked, or up to the connection's end: through the parser.
  while (true) {
    if (m.down->is_done()) {
      finish();
      return size_t{0};
    }
    auto& body = m.down->get().body();
    body.data = out;
    body.size = n;
    error_code ec;
    http::read_some(m.sock, m.buf, *m.down, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      m.down.reset();
      m.close();
      return fail(m.lostError(ec));
    }
    const size_t got = n - body.size;
    if (got > 0) return got;
  }
}

}  // namespace ombrix::mac
