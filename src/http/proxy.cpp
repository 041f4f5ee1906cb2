#include "http/proxy.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "http/escape.h"
#include "http/transport.h"

namespace ombrix::http {
namespace {

constexpr size_t kCopyBuffer = 64u << 10;
// Request bodies: a body read returns what has arrived, up to this, and it goes upstream in one write.
// Large pieces spare the upstream a wake-up and both sides a system call per 64 KiB.
constexpr size_t kUploadBuffer = 256u << 10;

void trim(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
}

}  // namespace

void removeHopByHopHeaders(Header& h) {
  for (const auto& v : h.values("Connection")) {
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view name = rest.substr(0, comma);
      trim(name);
      if (!name.empty()) h.del(name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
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
    c->unbind();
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
    w.writeHeader(resp->status);
    if (resp->status == 101) return;  // upgrades are not relayed
    std::vector<char> buf(kCopyBuffer);
    for (;;) {
      auto n = conn->readBody(buf.data(), buf.size());
      if (!n) {
        w.abort();  // the reply is cut short: let the client see that
        return;
      }
      if (*n == 0) break;
      if (!w.write(std::string_view(buf.data(), *n)) || !w.flush()) {
        w.abort();
        return;
      }
    }
    if (conn->reusable()) putIdle(out.hostPort, std::move(conn));
  }

  Status sendRequest(detail::upstream& c, const std::string& method, const std::string& target, const Header& h,
                     Request& in, bool& bodyStarted) {
    int64_t length = in.contentLength;
    if (auto st = c.writeHead(method, target, h, length); !st) return st;
    if (length == 0) return ok();
    size_t size = length > 0 && length < static_cast<int64_t>(kUploadBuffer) ? static_cast<size_t>(length) : kUploadBuffer;
    auto buf = std::make_unique_for_overwrite<char[]>(size);
    for (;;) {
      auto n = in.body->read(buf.get(), size);
      if (!n) return fail(n.error());
      bodyStarted = true;
      if (*n == 0) break;
      if (auto st = c.writeBody(std::string_view(buf.get(), *n)); !st) return st;
    }
    return c.endBody();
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
