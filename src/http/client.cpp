// The client side: one connection on a private io_context, driven by the calling thread.
#include "http/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <charconv>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "base/strings.h"
#include "http/blocking_io.h"
#include "http/client_socket.h"
#include "http/escape.h"
#include "http/parse_guard.h"
#include "http/socket_system.h"
#include "http/splice.h"
#include "http/transport.h"

namespace ombrix::http {
namespace detail {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr const char* kRepliedFirst = "http: the server replied before the request was sent";

// The parser throws where its storage runs out (a field of 64 KiB or more, trailers included): the
// reply is then malformed, never the end of the process. Used around every read of a reply.
template <class Read>
opResult guarded(Read read) noexcept {
  try {
    return read();
  } catch (const std::length_error&) {
    // Both codes are in Beast's HTTP error category, which makes readHead word them as a malformed
    // response.
    return {bhttp::error::header_limit, 0};
  } catch (...) {
    return {bhttp::error::bad_value, 0};
  }
}

}  // namespace

std::string methodOp(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) out.push_back(i == 0 ? method[i] : asciiLower(method[i]));
  return out;
}

struct upstream::Impl {
  // Shared so that a cancel callback can hold it weakly and find out whether the connection still
  // exists.
  std::shared_ptr<clientSocket> s = std::make_shared<clientSocket>();
  beast::flat_buffer buf;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
  std::optional<Context> ctx;
  CancelRegistration reg;
  bool chunkedOut = false;
  bool broken = false;       // nothing more can be read (or written)
  bool writeBroken = false;  // nothing more can be written; a reply may still be read
  bool repliedFirst = false;
  // Whether any byte of the current reply arrived; it decides between "EOF" and "unexpected EOF".
  bool gotBytes = false;
  // Once nothing of a body with a length is left in the buffer, the parser has no more to do: the
  // rest is read from the socket straight into the caller's buffer, sparing a copy of every byte.
  bool rawBody = false;
  uint64_t rawLeft = 0;

  bool bodyDone() const { return rawBody ? rawLeft == 0 : parser && parser->is_done(); }
  // GCC 12 at -O1 takes the optional length for uninitialized; it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  [[gnu::noinline]] bool enterRawBody() {
    if (rawBody) return true;
    if (!parser || parser->is_done() || parser->chunked() || buf.size() > 0) return false;
    auto left = parser->content_length_remaining();
    if (!left) return false;
    rawBody = true;
    rawLeft = *left;
    return true;
  }
#pragma GCC diagnostic pop

  // The error of a failed operation: the context's when it was cancelled, else the socket's. A
  // failed write leaves the reading side: the server may have answered and stopped reading.
  Error opError(const error_code& ec, bool reading) {
    writeBroken = true;
    if (reading || (ctx && ctx->cancelled())) broken = true;
    if (ctx && ctx->cancelled()) return ctx->err();
    if (reading && (ec == asio::error::eof || ec == bhttp::error::partial_message))
      return Error(gotBytes ? "unexpected EOF" : "EOF");
    return Error(socketErrorText(ec));
  }
  // A server that answers (or closes) while the request is still going out has stopped reading it:
  // the rest is not sent, and its reply is read.
  Status checkReply() {
    if (!replyWaits()) return ok();
    writeBroken = repliedFirst = true;
    return fail(kRepliedFirst);
  }
  bool replyWaits() { return detail::replyWaits(s->sock); }

  // lookFirst: a reply (or the end) that waits already stops the send. A request without a body
  // skips the look: on a kept connection the upstream closed, its reply's read fails without a
  // byte, and the request goes again on a new one.
  Status send(std::vector<asio::const_buffer> bufs, bool lookFirst = true) {
    if (broken || writeBroken) return fail("use of closed network connection");
    if (lookFirst) {
      if (auto st = checkReply(); !st) return st;
    }
    directWrites writes(s->sock);
    if (writes.ec) return fail(opError(writes.ec, false));
    // Straight into the socket while it takes the bytes; the reactor only to wait for room. A round
    // through it for every piece of a long body costs an extra system call each.
    size_t first = 0;
    for (;;) {
      if (auto st = checkCancelled(); !st) return st;
      error_code ec;
      size_t n = s->sock.write_some(std::span(bufs).subspan(first), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        if (auto st = waitWritable(); !st) return st;
        continue;
      }
      if (ec) return fail(opError(ec, false));
      while (first < bufs.size() && n >= bufs[first].size()) n -= bufs[first++].size();
      if (first == bufs.size()) return ok();
      bufs[first] += n;
    }
  }

  // A cancel posts its close to the reactor, which direct writes may never run: so they look first.
  Status checkCancelled() {
    if (!ctx || !ctx->cancelled()) return ok();
    error_code ignored;
    s->sock.close(ignored);
    broken = true;
    return fail(ctx->err());
  }

  // Waits for room in the socket, or for a reply (or hang-up) that ends the request early.
  Status waitWritable() {
    auto w = waitForRoomOrReply(*s, [this] { return ctx && ctx->cancelled(); });
    switch (w.outcome) {
      case roomOutcome::room:
        return ok();
      case roomOutcome::reply:
        writeBroken = repliedFirst = true;
        return fail(kRepliedFirst);
      case roomOutcome::cancelled:
        // The wait only reports the cancel; this closes the socket and gives the context's error.
        return checkCancelled();
      case roomOutcome::failed:
        break;
    }
    return fail(opError(w.ec, false));
  }
};

upstream::upstream() : impl_(std::make_unique<Impl>()) {
  impl_->buf.reserve(64u << 10);  // reads fill the free capacity: keep it large for bodies
}
upstream::~upstream() {
  impl_->reg.reset();
  error_code ignored;
  impl_->s->sock.close(ignored);
}

// Ties the connection to ctx, replacing an earlier binding. A cancel on another thread only posts
// the close; the calling thread runs it inside await, where the pending socket operation then
// fails and opError reports the context's error.
void upstream::bind(const Context& ctx) {
  impl_->reg.reset();
  impl_->ctx = ctx;
  // A posted close may wait in an io_context that is never run again; weak pointers keep it from
  // holding the socket alive.
  std::weak_ptr<clientSocket> weak = impl_->s;
  impl_->reg = ctx.onCancel([weak] {
    if (auto s = weak.lock())
      asio::post(s->ioc, [weak] {
        if (auto s = weak.lock()) {
          error_code ignored;
          s->sock.close(ignored);
        }
      });
  });
}

bool upstream::unbind() {
  impl_->reg.reset();  // from here on no close is posted
  bool cancelled = impl_->ctx && impl_->ctx->cancelled();
  impl_->ctx.reset();
  return !cancelled;
}

Result<std::unique_ptr<upstream>> upstream::dial(const Context& ctx, const std::string& hostPort) {
  ignoreBrokenPipeSignal();
  std::unique_ptr<upstream> u(new upstream());
  auto& im = *u->impl_;
  std::string prefix = "dial tcp " + hostPort + ": ";
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return fail(prefix + "missing port in address");
  std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  u->bind(ctx);
  if (ctx.cancelled()) return fail(Error::wrap("dial tcp " + hostPort, ctx.err()));

  std::vector<tcp::endpoint> eps;
  error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  uint16_t portNo = 0;
  if (auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), portNo);
      err != std::errc() || end != port.data() + port.size())
    return fail(prefix + "unknown port");
  if (!ec) {
    eps.emplace_back(addr, portNo);
  } else {
    tcp::resolver resolver(im.s->ioc);
    tcp::resolver::results_type results;
    auto r = await(im.s->ioc, [&](auto h) {
      resolver.async_resolve(host, port, [&results, h](error_code e, tcp::resolver::results_type res) mutable {
        results = std::move(res);
        h(e, 0);
      });
    });
    if (ctx.cancelled()) return fail(Error::wrap("dial tcp " + hostPort, ctx.err()));
    if (r.ec) return fail("dial tcp: lookup " + host + ": " + socketErrorText(r.ec));
    for (const auto& e : results) eps.push_back(e.endpoint());
  }
  error_code last;
  for (const auto& ep : eps) {
    error_code opened;
    openStream(im.s->sock, ep.protocol(), opened);
    auto r = opened ? opResult{opened, 0}
                    : await(im.s->ioc, [&](auto h) { im.s->sock.async_connect(ep, [h](error_code e) mutable { h(e, 0); }); });
    if (!r.ec) {
      error_code ignored;
      im.s->sock.set_option(tcp::no_delay(true), ignored);
      tuneConnectedSocket(im.s->sock, ep.address().is_loopback());
      return u;
    }
    last = r.ec;
    error_code ignored;
    im.s->sock.close(ignored);
    if (ctx.cancelled()) return fail(Error::wrap("dial tcp " + hostPort, ctx.err()));
  }
  return fail(Error(prefix + connectOp() + std::string(": ") + socketErrorText(last), last.value()));
}

Status upstream::writeHead(std::string_view method, std::string_view target, const Header& h, int64_t contentLength) {
  auto& im = *impl_;
  im.gotBytes = false;  // per exchange: a kept connection's earlier replies say nothing of this one
  std::string out;
  out.reserve(256);
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  out.append("Host: ").append(h.get("Host")).append("\r\n");
  for (const auto& [k, v] : h.fields()) {
    if (k == "Host" || k == "Content-Length" || k == "Transfer-Encoding") continue;
    out.append(k).append(": ");
    for (char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    out.append("\r\n");
  }
  im.chunkedOut = contentLength < 0;
  if (im.chunkedOut) {
    out.append("Transfer-Encoding: chunked\r\n");
  } else if (contentLength > 0 || method == "POST" || method == "PUT" || method == "PATCH") {
    out.append("Content-Length: ").append(std::to_string(contentLength)).append("\r\n");
  }
  out.append("\r\n");
  return im.send({asio::buffer(out)}, contentLength != 0);
}

Status upstream::writeBody(std::string_view data) {
  // As a chunk, an empty piece would get the size 0, which ends the body.
  if (data.empty()) return ok();
  auto& im = *impl_;
  if (!im.chunkedOut) return im.send({asio::buffer(data.data(), data.size())});
  char size[24];
  // The chunk size is in hex: 16384 bytes give 4000. Sixteen digits, CR LF and the terminator need
  // 19 of the 24 bytes.
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return im.send({asio::buffer(size, static_cast<size_t>(n)), asio::buffer(data.data(), data.size()),
                  asio::buffer("\r\n", 2)});
}

// Sends n bytes that the caller has in the pipe, without copying them through this process. Only
// for a body with a stated length, since no chunk framing is written here.
Status upstream::writeBodyFromPipe(int pipeRead, size_t n) {
  if (!spliceAvailable()) return fail("splice: not available");
  auto& im = *impl_;
  if (im.broken || im.writeBroken) return fail("use of closed network connection");
  if (im.chunkedOut) return fail("http: a chunked body cannot go through a pipe");
  if (auto st = im.checkReply(); !st) return st;
  while (n > 0) {
    if (auto st = im.checkCancelled(); !st) return st;
    auto k = splicePipeToSocket(pipeRead, im.s->sock.native_handle(), n);
    if (k.moved > 0) {
      n -= k.moved;
      continue;
    }
    if (k.wouldBlock) {
      if (auto st = im.waitWritable(); !st) return st;
      continue;
    }
    // A pipe that ends before n bytes were moved counts as a failed write: the announced length
    // can no longer be met.
    return fail(im.opError(k.ended ? asio::error::broken_pipe : k.ec, false));
  }
  return ok();
}

// Ends a chunked body with the zero chunk and no trailers; call it after the last writeBody. A
// body with a stated length needs no end mark.
Status upstream::endBody() {
  if (!impl_->chunkedOut) return ok();
  return impl_->send({asio::buffer("0\r\n\r\n", 5)});
}

Result<responseHead> upstream::readHead(bool headRequest) {
  auto& im = *impl_;
  im.rawBody = false;
  im.rawLeft = 0;
  for (;;) {
    // A Beast parser takes a single message, so each head gets a new one; bytes read beyond the
    // message stay in buf for the next.
    im.parser.emplace();
    im.parser->header_limit(1u << 20);
    // Beast limits body sizes by default, which would fail a long download.
    im.parser->body_limit(boost::none);
    // The reply to HEAD may state a length but has no body; without this the parser would expect
    // one.
    if (headRequest) im.parser->skip(true);
    if (im.broken) return fail("use of closed network connection");
    size_t before = im.buf.size();
    auto r = guarded([&] {
      return await(im.s->ioc, [&](auto h) { bhttp::async_read_header(im.s->sock, im.buf, *im.parser, h); });
    });
    // The buffer is compared as well because guarded reports a count of 0 after an exception, even
    // if bytes had arrived.
    if (r.n > 0 || im.buf.size() != before) im.gotBytes = true;
    if (r.ec) {
      // The server closed before any byte of this reply. gotResponseBytes stays false, so a caller
      // can tell this from a reply that was cut off.
      if (r.ec == bhttp::error::end_of_stream && !im.gotBytes) {
        im.broken = true;
        if (im.ctx && im.ctx->cancelled()) return fail(im.ctx->err());
        return fail("EOF");
      }
      // Called even where its text is replaced below, because it marks the connection as broken.
      auto e = im.opError(r.ec, true);
      // bad_version only serves to name the category that Beast's HTTP errors share; a closed
      // stream or a cancel keeps its own wording.
      if (r.ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category() &&
          r.ec != bhttp::error::end_of_stream && r.ec != bhttp::error::partial_message && !(im.ctx && im.ctx->cancelled()))
        e = Error("malformed HTTP response: " + r.ec.message());
      return fail(e);
    }
    im.gotBytes = true;
    auto& msg = im.parser->get();
    int status = static_cast<int>(msg.result_int());
    // Interim replies such as 100 and 103 precede the real one and are dropped; 101 is final, as
    // the connection changes protocol after it.
    if (status >= 100 && status < 200 && status != 101) continue;
    responseHead head;
    head.status = status;
    for (const auto& f : msg) head.header.add(std::string(f.name_string()), std::string(f.value()));
    if (im.parser->is_done()) head.contentLength = headRequest ? head.contentLength : 0;
    else if (!im.parser->chunked() && im.parser->content_length())
      head.contentLength = static_cast<int64_t>(*im.parser->content_length());
    if (headRequest) {
      // For HEAD the length comes from the field's text, and only if all of it is a non-negative
      // number: 512 gives 512, while 12x or a missing field gives -1.
      auto cl = head.header.get("Content-Length");
      head.contentLength = -1;
      int64_t length = 0;
      if (auto [end, err] = std::from_chars(cl.data(), cl.data() + cl.size(), length);
          err == std::errc() && end == cl.data() + cl.size() && length >= 0)
        head.contentLength = length;
    }
    return head;
  }
}

Result<size_t> upstream::readBody(char* out, size_t n) {
  auto& im = *impl_;
  if (!im.parser || im.bodyDone() || n == 0) return size_t{0};
  if (im.broken) return fail("use of closed network connection");
  if (im.enterRawBody()) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, im.rawLeft));
    // Where the socket does not block, what has arrived is read straight away; the reactor only
    // waits when nothing has.
    if (im.s->sock.non_blocking()) {
      if (auto st = im.checkCancelled(); !st) return fail(st.error());
      error_code ec;
      size_t k = im.s->sock.read_some(asio::buffer(out, want), ec);
      if (!ec) {
        im.rawLeft -= k;
        return k;
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again)
        return fail(im.opError(ec == asio::error::eof ? error_code(bhttp::error::partial_message) : ec, true));
    }
    auto r = await(im.s->ioc, [&](auto h) {
      im.s->sock.async_read_some(asio::buffer(out, static_cast<size_t>(std::min<uint64_t>(n, im.rawLeft))), h);
    });
    if (r.ec) return fail(im.opError(r.ec == asio::error::eof ? error_code(bhttp::error::partial_message) : r.ec, true));
    im.rawLeft -= r.n;
    return r.n;
  }
  for (;;) {
    im.parser->get().body().data = out;
    im.parser->get().body().size = n;
    im.parser->get().body().more = true;
    // What the buffer holds already (a short body comes with its header) is parsed here, without a
    // round through the reactor.
    if (im.buf.size() > 0) {
      error_code ec;
      size_t used = putGuarded(*im.parser, im.buf.data(), ec);
      im.buf.consume(used);
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec && ec != bhttp::error::need_more) return fail(im.opError(ec, true));
      size_t got = n - im.parser->get().body().size;
      if (got > 0 || im.parser->is_done()) return got;
      if (!ec && used > 0) continue;
    }
    auto r = guarded([&] {
      return await(im.s->ioc, [&](auto h) { bhttp::async_read_some(im.s->sock, im.buf, *im.parser, h); });
    });
    if (r.ec && r.ec != bhttp::error::need_buffer) return fail(im.opError(r.ec, true));
    size_t got = n - im.parser->get().body().size;
    if (got > 0 || im.parser->is_done()) return got;
  }
}

// The reply must be read to its end, or its remaining bytes would be taken for the next head.
// bodyDone is false without a parser, so the parser is not touched before one exists.
bool upstream::reusable() const {
  auto& im = *impl_;
  return !im.broken && !im.writeBroken && im.bodyDone() && im.parser->keep_alive() && im.s->sock.is_open();
}

bool upstream::repliedFirst() const { return impl_->repliedFirst; }

bool upstream::gotResponseBytes() const { return impl_->gotBytes; }

}  // namespace detail

namespace {

struct parsedURL {
  std::string hostPort, host, target;
};

Result<parsedURL> parseURL(const std::string& url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return fail("unsupported protocol scheme");
  std::string_view rest = std::string_view(url).substr(scheme.size());
  size_t end = rest.find_first_of("/?");
  parsedURL u;
  u.host = std::string(rest.substr(0, end));
  if (u.host.empty()) return fail("no Host in request URL");
  u.target = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (u.target.starts_with("?")) u.target = "/" + u.target;
  // A colon inside brackets is not a port: [::1] gets :80 added, while [::1]:81 and host:81 stay
  // as they are.
  bool hasPort = u.host.back() != ']' && u.host.find(':') != std::string::npos &&
                 (u.host.front() != '[' || u.host.find("]:") != std::string::npos);
  u.hostPort = hasPort ? u.host : u.host + ":80";
  return u;
}

}  // namespace

// One exchange on a connection of its own, which closes when conn goes out of scope.
Result<clientResponse> request(const Context& ctx, const std::string& method, const std::string& url,
                               const std::string& body, const Header& headers, size_t maxBody) {
  std::string prefix = detail::methodOp(method) + " \"" + url + "\"";
  auto u = parseURL(url);
  if (!u) return failWrap(prefix, u.error());
  auto conn = detail::upstream::dial(ctx, u->hostPort);
  if (!conn) return failWrap(prefix, conn.error());
  auto& c = **conn;
  Header h = headers;
  // The host as written in the URL, without the :80 that was added for dialling.
  if (!h.has("Host")) h.set("Host", u->host);
  if (auto st = c.writeHead(method, u->target, h, static_cast<int64_t>(body.size())); !st)
    return failWrap(prefix, st.error());
  // A server may answer before taking the whole body; its reply still counts.
  auto sent = c.writeBody(body);
  auto head = c.readHead(method == "HEAD");
  // When sending the body failed as well, that earlier error is the one reported.
  if (!head) return failWrap(prefix, sent ? head.error() : sent.error());
  clientResponse resp;
  resp.status = head->status;
  resp.header = std::move(head->header);
  char buf[16384];
  // A longer body is cut at maxBody without an error. With a limit of 20000, a first read of 16384
  // leaves at most 3616 for the next.
  while (resp.body.size() < maxBody) {
    auto n = c.readBody(buf, std::min(sizeof buf, maxBody - resp.body.size()));
    if (!n) return failWrap(prefix, n.error());
    if (*n == 0) break;
    resp.body.append(buf, *n);
  }
  return resp;
}

}  // namespace ombrix::http
