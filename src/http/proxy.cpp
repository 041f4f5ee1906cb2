#include "http/proxy.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "http/escape.h"
#include "http/splice.h"
#include "http/splice_source.h"
#include "http/transport.h"

namespace ombrix::http {
namespace {

constexpr size_t kCopyBuffer = 64u << 10;
// Reply bodies: read as they arrive, up to this much at a time, and written on in one piece; larger
// pieces mean fewer system calls on both sockets for a long download.
constexpr size_t kReplyPiece = 256u << 10;
// Request bodies: a body read takes what has arrived, up to this much, and it goes upstream in one
// write. Large pieces spare the upstream a wake-up and both sides a system call per 64 KiB.
constexpr size_t kUploadPiece = 256u << 10;
constexpr size_t kPipeSize = 1u << 20;   // request body bytes held between the client and the upstream
constexpr size_t kMinRead = 64u << 10;   // the reader waits for this much room

// One read, one write, on the calling thread.
Status copyInTurns(detail::upstream& c, BodyReader& body, char* buf, size_t size, bool& bodyStarted) {
  for (;;) {
    auto n = body.read(buf, size);
    if (!n) return fail(n.error());
    bodyStarted = true;
    if (*n == 0) return c.endBody();
    if (auto st = c.writeBody(std::string_view(buf, *n)); !st) return st;
  }
}

// Copies a request body to the upstream with a second thread for the writes, so reading from the
// client and writing to the upstream overlap instead of taking turns: each socket call does the
// receiving side's work too on loopback, and one thread doing both is the slowest link. The writer
// sends whatever has piled up; nothing waits for more to pile up.
class bodyPipe {
 public:
  // Returns once the body is sent, or the first error (the client's read, else the upstream's write).
  Status run(detail::upstream& c, BodyReader& body, bool& bodyStarted) {
    std::thread writer;
    try {
      writer = std::thread([this, &c] { drain(c); });
    } catch (const std::system_error&) {
      return copyInTurns(c, body, ring_.get(), kUploadPiece, bodyStarted);
    }
    Status read = fill(body, bodyStarted);
    writer.join();
    if (!read) return read;
    if (writeErr_) return fail(*writeErr_);
    return c.endBody();
  }

 private:
  Status fill(BodyReader& body, bool& bodyStarted) {
    for (;;) {
      size_t at, len;
      {
        std::unique_lock lock(mu_);
        if (room() < kMinRead && !writeErr_) {
          readerWaits_ = true;
          space_.wait(lock, [&] { return room() >= kMinRead || writeErr_; });
          readerWaits_ = false;
        }
        if (writeErr_) {
          finish(lock, false);
          return ok();
        }
        at = static_cast<size_t>(in_ % kPipeSize);
        len = std::min({room(), kPipeSize - at, kUploadPiece});
      }
      auto n = body.read(ring_.get() + at, len);
      std::unique_lock lock(mu_);
      if (!n) {
        finish(lock, true);  // what is left of a broken body is not worth sending
        return fail(n.error());
      }
      bodyStarted = true;
      if (*n == 0) {
        finish(lock, false);
        return ok();
      }
      in_ += *n;
      bool wake = writerWaits_;
      lock.unlock();
      if (wake) data_.notify_one();
    }
  }
  void finish(std::unique_lock<std::mutex>& lock, bool abandon) {
    ended_ = true;
    abandoned_ = abandon;
    bool wake = writerWaits_;
    lock.unlock();
    if (wake) data_.notify_one();
  }

  void drain(detail::upstream& c) {
    for (;;) {
      size_t at, len;
      {
        std::unique_lock lock(mu_);
        if (in_ == out_ && !ended_) {
          writerWaits_ = true;
          data_.wait(lock, [&] { return in_ != out_ || ended_; });
          writerWaits_ = false;
        }
        if (in_ == out_ || abandoned_) return;
        at = static_cast<size_t>(out_ % kPipeSize);
        len = std::min({static_cast<size_t>(in_ - out_), kPipeSize - at, kUploadPiece});
      }
      auto st = c.writeBody(std::string_view(ring_.get() + at, len));
      std::unique_lock lock(mu_);
      if (!st) writeErr_ = st.error();
      out_ += len;
      bool wake = readerWaits_ && (writeErr_ || room() >= kMinRead);
      lock.unlock();
      if (wake) space_.notify_one();
      if (!st) return;
    }
  }

  size_t room() const { return kPipeSize - static_cast<size_t>(in_ - out_); }

  std::unique_ptr<char[]> ring_ = std::make_unique_for_overwrite<char[]>(kPipeSize);
  std::mutex mu_;
  std::condition_variable space_, data_;
  uint64_t in_ = 0, out_ = 0;  // bytes read from the client, bytes written upstream
  bool ended_ = false, abandoned_ = false, readerWaits_ = false, writerWaits_ = false;
  std::optional<Error> writeErr_;
};

// Linux only: a pipe for moving a body between two sockets inside the system.
class spliceRelay {
 public:
  spliceRelay() : pipe_(detail::openSplicePipe(kPipeSize)) {}
  spliceRelay(const spliceRelay&) = delete;
  spliceRelay& operator=(const spliceRelay&) = delete;
  bool usable() const { return pipe_.size > 0; }

  // What the server holds of the body already goes the usual way; the rest moves socket to pipe to
  // socket, a pipe's worth at a time, and the pipe is empty again before the next piece.
  Status run(detail::upstream& c, BodyReader& body, detail::spliceSource& direct, bool& bodyStarted) {
    std::unique_ptr<char[]> buf;
    while (!direct.canSplice()) {
      if (!buf) buf = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
      auto n = body.read(buf.get(), kCopyBuffer);
      if (!n) return fail(n.error());
      bodyStarted = true;
      if (*n == 0) return c.endBody();
      if (auto st = c.writeBody(std::string_view(buf.get(), *n)); !st) return st;
    }
    for (;;) {
      auto n = direct.spliceInto(pipe_.write.get(), pipe_.size);
      if (!n) return fail(n.error());
      bodyStarted = true;
      if (*n == 0) return c.endBody();
      if (auto st = c.writeBodyFromPipe(pipe_.read.get(), *n); !st) return st;
    }
  }

 private:
  detail::splicePipe pipe_;
};

}  // namespace

void removeHopByHopHeaders(Header& h) {
  for (const auto& name : h.tokens("Connection")) h.del(name);
  for (const char* name : {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
                           "Te", "Trailer", "Transfer-Encoding", "Upgrade"})
    h.del(name);
}

struct ReverseProxy::Impl {
  reverseProxyOptions opt;
  std::mutex mu;
  std::map<std::string, std::vector<std::unique_ptr<detail::upstream>>> idle;

  std::unique_ptr<detail::upstream> takeIdle(const std::string& hostPort) {
    std::lock_guard lock(mu);
    auto it = idle.find(hostPort);
    if (it == idle.end() || it->second.empty()) return nullptr;
    auto c = std::move(it->second.back());
    it->second.pop_back();
    return c;
  }
  void putIdle(const std::string& hostPort, std::unique_ptr<detail::upstream> c) {
    if (!c->unbind()) return;  // the request's end closes it
    std::lock_guard lock(mu);
    auto& list = idle[hostPort];
    if (list.size() < opt.maxIdlePerHost) list.push_back(std::move(c));
  }

  void fail502(ResponseWriter& w, Request& r, const Error& e) {
    if (opt.errorHandler) opt.errorHandler(w, r, e);
    else w.writeHeader(502);
  }

  void serve(ResponseWriter& w, Request& in) {
    proxyRequest out;
    out.method = in.method;
    out.path = in.path;
    out.rawQuery = in.rawQuery;
    out.header = in.header;
    removeHopByHopHeaders(out.header);
    for (const char* name : {"Forwarded", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto"})
      out.header.del(name);
    // The server here answers the client's "100-continue" itself once the body is read; the upstream
    // must not send one, so that anything it sends while the body goes out is its final reply.
    out.header.del("Expect");
    if (opt.rewrite) opt.rewrite(in, out);
    if (!out.header.has("Host")) out.header.set("Host", out.hostPort);
    std::string target = escapePath(out.path.empty() ? "/" : out.path);
    if (!out.rawQuery.empty()) target += "?" + out.rawQuery;
    bool head = out.method == "HEAD";

    // A reused connection may have been closed by the upstream meanwhile: without a body sent, try once more.
    std::unique_ptr<detail::upstream> conn;
    std::optional<detail::responseHead> resp;
    Error lastErr;
    bool bodyStarted = false;
    for (int attempt = 0; attempt < 2 && !resp; ++attempt) {
      conn = attempt == 0 ? takeIdle(out.hostPort) : nullptr;
      bool reused = conn != nullptr;
      if (!conn) {
        auto dialed = detail::upstream::dial(in.ctx, out.hostPort);
        if (!dialed) {
          lastErr = dialed.error();
          break;
        }
        conn = std::move(*dialed);
      }
      conn->bind(in.ctx);
      auto sent = sendRequest(*conn, out.method, target, out.header, in, bodyStarted);
      auto h = conn->readHead(head);
      if (h) {
        resp = std::move(*h);
        break;
      }
      lastErr = sent ? h.error() : sent.error();
      // The request could not go out whole and no reply came: the upstream's connection ended.
      if (!sent && !conn->gotResponseBytes() && !in.ctx.cancelled())
        lastErr = Error::wrap("the connection ended before a reply", h.error());
      if (!(reused && !bodyStarted && !conn->gotResponseBytes() && !in.ctx.cancelled())) break;
    }
    if (!resp) {
      fail502(w, in, lastErr);
      return;
    }

    Header& wh = w.header();
    Header rh = std::move(resp->header);
    removeHopByHopHeaders(rh);
    for (const auto& [k, v] : rh.fields()) wh.add(k, v);
    // A reply without a body is whole already: the connection is kept before the client sees it.
    if (resp->status != 101 && conn->reusable()) {
      putIdle(out.hostPort, std::move(conn));
      w.writeHeader(resp->status);
      return;
    }
    w.writeHeader(resp->status);
    if (resp->status == 101) return;  // upgrades are not relayed
    auto buf = std::make_unique_for_overwrite<char[]>(kReplyPiece);
    for (;;) {
      auto n = conn->readBody(buf.get(), kReplyPiece);
      if (!n) {
        w.abort();  // the reply is cut short: let the client see that
        return;
      }
      if (*n == 0) break;
      // With its last byte read, the connection is kept before that byte reaches the client: the
      // client's next request must find it.
      bool last = conn->reusable();
      if (last) putIdle(out.hostPort, std::move(conn));
      if (!w.write(std::string_view(buf.get(), *n)) || !w.flush()) {
        w.abort();
        return;
      }
      if (last) return;
    }
    if (conn->reusable()) putIdle(out.hostPort, std::move(conn));
  }

  Status sendRequest(detail::upstream& c, const std::string& method, const std::string& target, const Header& h,
                     Request& in, bool& bodyStarted) {
    int64_t length = in.contentLength;
    if (auto st = c.writeHead(method, target, h, length); !st) return st;
    if (length == 0) return ok();
    if (length > 0 && length <= static_cast<int64_t>(kUploadPiece)) {  // not worth a thread
      auto buf = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(length));
      return copyInTurns(c, *in.body, buf.get(), static_cast<size_t>(length), bodyStarted);
    }
    // Linux: the body moves socket to pipe to socket. Elsewhere, and without a pipe, it is copied.
    if (auto* direct = dynamic_cast<detail::spliceSource*>(in.body); detail::spliceAvailable() && direct && length > 0) {
      spliceRelay relay;
      if (relay.usable()) return relay.run(c, *in.body, *direct, bodyStarted);
    }
    bodyPipe pipe;
    return pipe.run(c, *in.body, bodyStarted);
  }
};

ReverseProxy::ReverseProxy(reverseProxyOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->opt = std::move(options);
}
ReverseProxy::~ReverseProxy() = default;

Handler ReverseProxy::handler() {
  auto impl = impl_;
  return [impl](ResponseWriter& w, Request& r) { impl->serve(w, r); };
}

}  // namespace ombrix::http
