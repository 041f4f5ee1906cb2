#include "http/exchange.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <charconv>
#include <span>
#include <cstdio>
#include <vector>

#include "http/escape.h"
#include "http/parse_guard.h"
#include "http/request_checks.h"
#include "http/http_date.h"
#include "http/sniff.h"
#include "http/splice.h"
#include "http/splice_source.h"
#include "http/status_text.h"

namespace ombrix::http::detail {
namespace {

constexpr size_t kBufferBeforeChunking = 2048;  // a reply this small goes out with a Content-Length
constexpr size_t kMaxDrainAfterHandler = 256u << 10;
constexpr size_t kBodyReadPiece = 64u << 10;
// A chunk-size line with its extensions, and the last chunk with the trailers, as Go bounds them.
constexpr size_t kMaxChunkLine = 4096;
constexpr const char* kChunkLineTooLong = "http: chunk line or trailer too long";
constexpr const char* kMalformedChunks = "http: malformed chunked encoding";
// Spliced bodies (Linux only).
constexpr size_t kSplicePiece = 512u << 10;
constexpr size_t kSpliceStep = 64u << 10;
constexpr int kGatherMillis = 10;

bool http11(unsigned version) { return version >= 11; }

bool bareLineFeed(const beast::flat_buffer& buf) {
  std::string_view in(static_cast<const char*>(buf.data().data()), buf.size());
  for (size_t i = in.find('\n'); i != std::string_view::npos; i = in.find('\n', i + 1))
    if (i == 0 || in[i - 1] != '\r') return true;
  return false;
}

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

class bodyReader final : public BodyReader, public spliceSource {
 public:
  bodyReader(conn& c, beast::flat_buffer& buf, bhttp::request_parser<bhttp::buffer_body>& p, bool expectContinue)
      : c_(c), buf_(buf), p_(p), expectContinue_(expectContinue) {}

  Result<size_t> read(char* out, size_t n) override {
    if (done() || n == 0) return size_t{0};
    if (auto st = startBody(); !st) return fail(st.error());
    if (raw_) {
      error_code ec;
      connStream s(c_);
      size_t k = s.read_some(asio::buffer(out, static_cast<size_t>(std::min<uint64_t>(n, left_))), ec);
      if (ec) return failWith(ec);
      left_ -= k;
      return k;
    }
    // The parser's own read loop would not do: it lets the buffer grow without bound while a line
    // is incomplete, and a throw of the parser would escape.
    for (;;) {
      p_.get().body().data = out;
      p_.get().body().size = n;
      p_.get().body().more = true;
      error_code ec;
      if (buf_.size() > 0) {
        size_t used = putGuarded(p_, buf_.data(), ec);
        buf_.consume(used);
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec && ec != bhttp::error::need_more) return malformed(ec);
        size_t got = n - p_.get().body().size;
        // Each put takes one piece: a chunk's data, a chunk-size line, or the last chunk with the
        // trailers. One without data that is too long fails, whether it arrived at once or slowly.
        if (got == 0 && used > kMaxChunkLine) return malformed(bhttp::error::bad_chunk, kChunkLineTooLong);
        if (got > 0 || p_.is_done()) return got;
        if (!ec && used > 0) continue;  // a chunk header went by: parse on
        // The parser waits for the end of a chunk-size line or of the trailers, and holds all it has.
        if (buf_.size() > kMaxChunkLine) return malformed(bhttp::error::bad_chunk, kChunkLineTooLong);
        // It looks for CRLF only: a line ended by a bare line feed would have it wait for good.
        if (bareLineFeed(buf_)) return malformed(bhttp::error::bad_line_ending, kMalformedChunks);
      }
      connStream s(c_);
      size_t k = s.read_some(buf_.prepare(kBodyReadPiece), ec);
      buf_.commit(k);
      if (ec) return failWith(ec);
    }
  }

  bool canSplice() override {
    if (!spliceAvailable() || done() || !startBody()) return false;
    return raw_;
  }

  Result<size_t> spliceInto(int pipeWrite, size_t max) override {
    if (!spliceAvailable()) return fail("splice: not available");
    if (!raw_ || left_ == 0) return size_t{0};
    if (failed_) return fail(failed_->text());
    size_t want = static_cast<size_t>(std::min<uint64_t>(max, left_));
    size_t moved = 0;
    // In steps, so that the socket is never held for long: what arrives while it is held is
    // acknowledged from this thread, and on loopback the sender's next packets then overtake each
    // other, which it takes for losses and sends again.
    for (;;) {
      size_t step = std::min(want - moved, kSpliceStep);
      auto k = spliceSocketToPipe(c_.fd, pipeWrite, step);
      if (k.moved > 0) {
        moved += k.moved;
        left_ -= k.moved;
        if (moved == want) return moved;
        continue;
      }
      error_code ec = k.ended ? error_code(asio::error::eof) : k.ec;
      if (k.wouldBlock) {
        if (moved > 0) return moved;
        if (waitForPiece(want, ec)) continue;
      }
      if (moved == 0) return failWith(ec);
      (void)failWith(ec);  // what was moved goes on; the next call reports the failure
      return moved;
    }
  }

  void noteTooLarge() override { tooLarge = true; }

  bool done() const { return raw_ ? left_ == 0 : p_.is_done(); }
  bool broken() const { return failed_.has_value(); }
  bool malformed() const { return malformed_; }
  bool continuePending() const { return expectContinue_ && !sentContinue_; }
  bool tooLarge = false;

 private:
  // A fast body gathers into large pieces, a wake-up each, but what a slow sender has sent is held
  // back only for a moment. False when the connection was cut.
  bool waitForPiece(size_t want, error_code& ec) {
    connStream s(c_);
    int piece = static_cast<int>(std::min(want, kSplicePiece));
    if (piece <= 1) return s.waitReadable(ec);
    setLowWater(piece);
    auto r = s.waitReadableFor(kGatherMillis, ec);
    setLowWater(1);  // the connection's other reads want every byte at once
    if (r == connStream::readiness::timedOut) return s.waitReadable(ec);
    return r == connStream::readiness::ready;
  }
  void setLowWater(int bytes) { setReceiveLowWater(c_.fd, bytes); }

  // Before the first body byte: the "100 Continue" the client waits for; then, for a body with a
  // length once the buffer holds none of it, reads straight from the socket from now on, as much as
  // has arrived, without a copy through the parser.
  Status startBody() {
    if (failed_) return fail(failed_->text());
    if (expectContinue_ && !sentContinue_) {
      sentContinue_ = true;
      static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
      error_code ec;
      connStream s(c_);
      asio::write(s, asio::buffer(cont), ec);
      if (ec) return failWith(ec);
    }
    if (!raw_ && !p_.chunked() && buf_.size() == 0 && p_.content_length_remaining()) {
      raw_ = true;
      left_ = *p_.content_length_remaining();
    }
    return ok();
  }
  // The body is not valid HTTP: the client is still there, and the reply is still worth its care.
  std::unexpected<Error> malformed(const error_code& ec, std::string text = {}) {
    malformed_ = true;
    return failWith(ec, std::move(text));
  }
  std::unexpected<Error> failWith(const error_code& ec, std::string text = {}) {
    if (!text.empty()) {
    } else if (ec == asio::error::eof || ec == bhttp::error::partial_message) {
      text = "unexpected EOF";
    } else {
      text = socketErrorText(ec);
    }
    failed_ = Error(text);
    return fail(text);
  }
  conn& c_;
  beast::flat_buffer& buf_;
  bhttp::request_parser<bhttp::buffer_body>& p_;
  bool expectContinue_;
  bool sentContinue_ = false;
  std::optional<Error> failed_;
  bool malformed_ = false;
  bool raw_ = false;
  uint64_t left_ = 0;
};

class responseWriter final : public ResponseWriter {
 public:
  responseWriter(conn& c, serverShared& sh, bool head, bool http11, bool keepAlive, bodyReader& body)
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
      beforeWhole();
      return sendHeader(false);
    }
    beforeWhole();
    return sendBody(data, false);
  }

  Status flush() override {
    if (!wroteHeader_) writeHeader(200);
    if (failed_) return fail(*failed_);
    if (!headerOut_) {
      beforeWhole();
      return sendHeader(false);
    }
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
  // A client that hangs up once it has the whole reply has not left early: the request is not
  // cancelled for it (the handler may still tidy up, such as keeping an upstream connection). Noted
  // before the last bytes go, since the client may have them and be gone before the send returns.
  void beforeWhole() {
    if (head_ || !bodyAllowed(status_) || (declared_ >= 0 && written_ >= declared_)) c_.replySent = true;
  }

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
    if (handlerAsksToClose()) closeAfter = true;
    if (sh_.shuttingDown) closeAfter = true;
    if (!keepAlive_) closeAfter = true;
    if (!body_.done()) {
      // The handler replies before reading the whole body: drain a little, else close after the reply.
      // A connection that closes anyway reads no more of it: the reply goes first, then the close.
      if (final && !closeAfter && !body_.tooLarge && !body_.broken() && !body_.continuePending()) {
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

  // "Connection: close" from the handler (a refusal, say) ends the connection after this reply.
  bool handlerAsksToClose() const { return h_.hasToken("Connection", "close"); }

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
    error_code ec;
    connStream s(c_);
    // Each call takes all it can: a composed write would go in 64 KiB pieces, a system call each.
    size_t first = 0;
    while (first < bufs.size()) {
      size_t n = s.write_some(std::span(bufs).subspan(first), ec);
      if (ec) break;
      while (first < bufs.size() && n >= bufs[first].size()) n -= bufs[first++].size();
      if (first < bufs.size()) bufs[first] += n;
    }
    if (ec) {
      failed_ = socketErrorText(ec);
      closeAfter = true;
      std::lock_guard lock(c_.mu);
      if (c_.reqCancel) c_.reqCancel();  // the client is gone
      return fail(*failed_);
    }
    return ok();
  }

  conn& c_;
  serverShared& sh_;
  bool head_, http11_, keepAlive_;
  bodyReader& body_;
  Header h_;
  int status_ = 200;
  bool wroteHeader_ = false, headerOut_ = false, chunked_ = false, aborted_ = false;
  int64_t declared_ = -1, written_ = 0;
  std::string pending_, headerText_;
  std::optional<std::string> failed_;
};


}  // namespace

void replyAndClose(conn& c, const std::string& publicErr, const std::string& body) {
  std::string out = "HTTP/1.1 " + publicErr + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                    (body.empty() ? publicErr : body);
  error_code ec;
  connStream s(c);
  asio::write(s, asio::buffer(out), ec);
}

exchangeEnd serveExchange(conn& c, const Context& connCtx) {
  auto& sh = *c.sh;
  auto& p = *c.parser;
  auto& msg = p.get();
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  bool is11 = http11(msg.version());
  {
    std::vector<std::string> hosts, codings;
    for (const auto& f : msg) {
      if (f.name() == bhttp::field::host) hosts.emplace_back(f.value());
      else if (f.name() == bhttp::field::transfer_encoding) codings.emplace_back(f.value());
    }
    if (auto refused = checkRequestHead(msg.version(), hosts, codings)) {
      replyAndClose(c, refused->status, refused->body);
      return exchangeEnd::linger;
    }
  }
  auto tgt = parseTarget(req.target);
  if (!tgt) {
    replyAndClose(c, "400 Bad Request");
    return exchangeEnd::linger;
  }
  req.path = std::move(tgt->path);
  req.rawQuery = std::move(tgt->rawQuery);
  for (const auto& f : msg) req.header.add(std::string(f.name_string()), std::string(f.value()));
  req.host = req.header.get("Host");
  if (is11 && !req.header.has("Host")) {
    replyAndClose(c, "400 Bad Request: missing required Host header");
    return exchangeEnd::linger;
  }
  req.remoteAddr = c.remote;
  if (p.chunked()) req.contentLength = -1;
  else req.contentLength = p.content_length() ? static_cast<int64_t>(*p.content_length()) : 0;
  auto [ctx, cancel] = withCancel(connCtx);
  {
    std::lock_guard lock(c.mu);
    c.reqCancel = cancel;
    if (c.peerGone) cancel();  // its client hung up between requests
  }
  c.replySent = false;
  req.ctx = ctx;

  std::string expect = req.header.get("Expect");
  bool expectContinue = is11 && (expect == "100-continue" || expect == "100-Continue") && !p.is_done();
  bodyReader body(c, c.buf, p, expectContinue);
  req.body = &body;

  bool keepAlive = is11 ? !req.header.hasToken("Connection", "close") : req.header.hasToken("Connection", "keep-alive");
  responseWriter w(c, sh, req.method == "HEAD", is11, keepAlive, body);
  c.activeSince = steadyNanos();
  try {
    sh.handler(w, req);
  } catch (const std::exception& e) {
    sh.log(std::string("panic serving ") + c.remote + ": " + e.what());
    w.abort();
  } catch (...) {
    sh.log("panic serving " + c.remote);
    w.abort();
  }
  c.activeSince = 0;
  w.finish();
  {
    std::lock_guard lock(c.mu);
    c.reqCancel = CancelFunc();
  }
  cancel();
  // A reply to a body that broke off only needs no care when the client has gone; one that sent a
  // malformed body is still reading, and an abrupt close could destroy the reply before it does.
  if (w.closeAfter || body.broken())
    return w.completed() && (!body.broken() || body.malformed()) ? exchangeEnd::linger : exchangeEnd::close;
  // Bytes of this body that the parser has not consumed stay in the buffer for the next request.
  return exchangeEnd::keep;
}

}  // namespace ombrix::http::detail
