#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "base/event.h"
#include "http/client.h"
#include "http/proxy.h"
#include "http/server_fixture.h"

namespace ombrix::http {
namespace {

using namespace std::chrono_literals;
using testsupport::rawConn;
using testsupport::testServer;

struct seenRequest {
  std::string method, target, host, remote;
  Header header;
  std::string body;
};

// An upstream that records what reached it.
class recordingUpstream {
 public:
  recordingUpstream()
      : server_([this](ResponseWriter& w, Request& r) {
          seenRequest s{r.method, r.target, r.host, r.remoteAddr, r.header, r.readBody(1 << 20).value_or("?")};
          {
            std::lock_guard lock(mu_);
            seen_.push_back(s);
          }
          w.header().set("X-Upstream", "yes");
          w.header().set("Connection", "X-Private");
          w.header().set("X-Private", "hop");
          w.header().set("Keep-Alive", "timeout=5");
          w.writeHeader(207);
          (void)w.write("reply:" + s.body);
        }) {}
  uint16_t port() const { return server_.port; }
  std::vector<seenRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<seenRequest> seen_;
  testServer server_;
};

reverseProxyOptions toPort(uint16_t port) {
  reverseProxyOptions o;
  o.rewrite = [port](const Request&, proxyRequest& out) {
    out.hostPort = "127.0.0.1:" + std::to_string(port);
    out.path = "/rewritten" + out.path;
  };
  o.errorHandler = [](ResponseWriter& w, Request&, const Error& e) {
    w.writeHeader(502);
    (void)w.write("upstream: " + e.text());
  };
  return o;
}

TEST(ReverseProxy, PassesMethodPathQueryBodyAndEndToEndHeadersOnly) {
  recordingUpstream up;
  ReverseProxy proxy(toPort(up.port()));
  testServer front(proxy.handler());
  Header h;
  h.set("Connection", "X-Drop-Me");
  h.set("X-Drop-Me", "1");
  h.set("Proxy-Authorization", "secret");
  h.set("X-Forwarded-For", "192.0.2.1");
  h.set("X-Keep", "kept");
  auto r = request(Context::background(), "PUT", front.url("/a%20b/c?x=1&y=%2F"), "payload", h);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 207);
  EXPECT_EQ(r->body, "reply:payload");
  EXPECT_EQ(r->header.get("X-Upstream"), "yes");
  for (const char* hop : {"X-Private", "Keep-Alive"}) EXPECT_FALSE(r->header.has(hop)) << hop;

  auto seen = up.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/rewritten/a%20b/c?x=1&y=%2F");
  // The rewrite left the Host alone, so the client's one goes through.
  EXPECT_EQ(seen[0].host, "127.0.0.1:" + std::to_string(front.port));
  EXPECT_EQ(seen[0].header.get("X-Keep"), "kept");
  for (const char* gone : {"X-Drop-Me", "Proxy-Authorization", "X-Forwarded-For", "Forwarded"})
    EXPECT_FALSE(seen[0].header.has(gone)) << gone;
}

TEST(ReverseProxy, KeepsTheUpstreamConnectionForTheNextRequest) {
  recordingUpstream up;
  ReverseProxy proxy(toPort(up.port()));
  testServer front(proxy.handler());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(request(Context::background(), "GET", front.url("/n")));
  auto seen = up.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].remote, seen[1].remote);
  EXPECT_EQ(seen[1].remote, seen[2].remote);
}

// A long reply with a length whose later bytes arrive on their own (read from the socket past the
// parser), then replies of other shapes on the same kept upstream connection: each arrives whole.
TEST(ReverseProxy, RepliesOfEveryShapeFollowALongOneOnTheKeptConnection) {
  std::string head(1000, 'h'), tail(3u << 20, 't');  // the tail takes several reads
  for (size_t i = 0; i < tail.size(); i += 7) tail[i] = static_cast<char>('a' + i % 26);
  std::mutex mu;
  std::vector<std::string> remotes;
  testServer up([&](ResponseWriter& w, Request& r) {
    {
      std::lock_guard lock(mu);
      remotes.push_back(r.remoteAddr);
    }
    if (r.path == "/rewritten/long") {
      w.header().set("Content-Length", std::to_string(head.size() + tail.size()));
      (void)w.write(head);
      (void)w.flush();
      std::this_thread::sleep_for(50ms);  // the rest comes after the header has been read
      (void)w.write(tail);
    } else if (r.path == "/rewritten/chunked") {
      (void)w.write(std::string(3000, 'c'));  // longer than a reply sent with a length at once
      (void)w.flush();
      (void)w.write("end");
    } else {
      (void)w.write("short");
    }
  });
  ReverseProxy proxy(toPort(up.port));
  testServer front(proxy.handler());
  const std::pair<const char*, std::string> cases[] = {
      {"/long", head + tail}, {"/chunked", std::string(3000, 'c') + "end"}, {"/long", head + tail}, {"/short", "short"}};
  for (const auto& [path, want] : cases) {
    auto r = request(Context::background(), "GET", front.url(path));
    ASSERT_TRUE(r) << path << ": " << r.error().text();
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_TRUE(r->body == want) << path << ": " << r->body.size() << " bytes, want " << want.size();
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(remotes.size(), std::size(cases));
  for (const auto& remote : remotes) EXPECT_EQ(remote, remotes[0]);
}

// An upstream that answers one request per connection, and closes its first connection right after
// the reply without saying so, as a server does with a kept connection that sat idle too long.
class forgetfulUpstream {
 public:
  forgetfulUpstream() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~forgetfulUpstream() {
    ioc_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  Event firstClosed;

 private:
  using tcp = boost::asio::ip::tcp;
  struct peer {
    explicit peer(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
    boost::asio::streambuf in;
  };
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      bool first = accepted_++ == 0;
      auto p = std::make_shared<peer>(std::move(s));
      boost::asio::async_read_until(p->sock, p->in, "\r\n\r\n", [this, p, first](boost::system::error_code ec, size_t) {
        if (ec) return;
        static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        boost::asio::async_write(p->sock, boost::asio::buffer(reply), [this, p, first](boost::system::error_code, size_t) {
          if (!first) {
            kept_.push_back(p);
            return;
          }
          boost::system::error_code ignored;
          p->sock.close(ignored);
          firstClosed.set();
        });
      });
      accept();
    });
  }
  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  int accepted_ = 0;
  std::vector<std::shared_ptr<peer>> kept_;
};

// The kept connection fails before any byte of the second reply: the request goes again on a new one.
TEST(ReverseProxy, AKeptConnectionTheUpstreamClosedIsDialledAgain) {
  forgetfulUpstream up;
  ReverseProxy proxy(toPort(up.port()));
  testServer front(proxy.handler());
  auto first = request(Context::background(), "GET", front.url("/one"));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->body, "ok");
  ASSERT_TRUE(up.firstClosed.waitFor(5s));
  auto second = request(Context::background(), "GET", front.url("/two"));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->status, 200) << second->body;
  EXPECT_EQ(second->body, "ok");
}

// A body with a length is also passed on piece by piece: a fast sender's bytes are gathered, a slow
// sender's are not held back. The second part arrives once the first has gone, so nothing of it
// waits in the server's buffer. The connection then serves the next request as usual.
TEST(ReverseProxy, UploadReachesTheUpstreamBeforeItIsComplete) {
  struct upload {
    const char* name;
    std::string head, first, second, rest;
    size_t total;
  };
  const std::string filler((1u << 20) - 21, 'f');
  const upload uploads[] = {
      {"chunked", "Transfer-Encoding: chunked", "a\r\nfirst-part\r\n", "b\r\nsecond-part\r\n", "0\r\n\r\n", 21},
      {"with a length", "Content-Length: 1048576", "first-part", "second-part", filler, 1u << 20},
  };
  for (const upload& u : uploads) {
    SCOPED_TRACE(u.name);
    Event firstPart, secondPart, done;
    std::string got;
    testServer up([&](ResponseWriter& w, Request& r) {
      if (r.method == "GET") return (void)w.write("again");
      char buf[4096];
      for (;;) {
        auto n = r.body->read(buf, sizeof buf);
        if (!n || *n == 0) break;
        got.append(buf, *n);
        if (got.size() > 64) continue;  // the parts come first
        if (got.find("first-part") != std::string::npos) firstPart.set();
        if (got.find("second-part") != std::string::npos) secondPart.set();
      }
      (void)w.write("stored " + std::to_string(got.size()));
      done.set();
    });
    ReverseProxy proxy(toPort(up.port));
    testServer front(proxy.handler());
    rawConn c(front.port);
    ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: x\r\n" + u.head + "\r\n\r\n" + u.first));
    // The rest of the body has not been sent, yet the upstream already holds each part.
    ASSERT_TRUE(firstPart.waitFor(5s));
    ASSERT_TRUE(c.send(u.second));
    ASSERT_TRUE(secondPart.waitFor(5s));
    ASSERT_TRUE(c.send(u.rest));
    std::string stored = "stored " + std::to_string(u.total);
    ASSERT_NE(c.readUntil(stored).find(stored), std::string::npos) << c.data();
    ASSERT_TRUE(done.waitFor(5s));
    EXPECT_EQ(got.substr(0, 21), "first-partsecond-part");
    ASSERT_TRUE(c.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(c.readUntil("again").find("again"), std::string::npos) << c.data();
  }
}

std::string patterned(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 13));
  return s;
}

// The upstream takes its time and reads in small pieces, so the proxy's writes fill the socket,
// wait and go out in parts.
TEST(ReverseProxy, LargeUploadToASlowUpstreamArrivesWholeAndInOrder) {
  const std::string body = patterned((8u << 20) + 12345);
  struct upload {
    const char* name;
    bool chunked;
  };
  for (const upload& u : {upload{"with a length", false}, upload{"chunked", true}}) {
    SCOPED_TRACE(u.name);
    std::mutex mu;
    std::string got, framing;
    testServer up([&](ResponseWriter& w, Request& r) {
      std::this_thread::sleep_for(300ms);
      std::string all;
      char buf[4096];
      for (;;) {
        auto n = r.body->read(buf, sizeof buf);
        if (!n || *n == 0) break;
        all.append(buf, *n);
      }
      {
        std::lock_guard lock(mu);
        got = std::move(all);
        framing = r.contentLength < 0 ? "chunked" : "length " + std::to_string(r.contentLength);
      }
      (void)w.write("ok");
    });
    ReverseProxy proxy(toPort(up.port));
    testServer front(proxy.handler());
    if (!u.chunked) {
      auto [ctx, cancel] = withTimeout(Context::background(), 20s);
      ScopedCancel guard(cancel);
      auto r = request(ctx, "PUT", front.url("/big"), body);
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->body, "ok");
    } else {
      rawConn c(front.port);
      std::string out = "PUT /big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (size_t at = 0, k = 1; at < body.size(); k = k * 3 % 200003) {
        size_t len = std::min(body.size() - at, 1000 + k);
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", len);
        out.append(size).append(body, at, len).append("\r\n");
        at += len;
      }
      out += "0\r\n\r\n";
      c.sendWhileReading(std::move(out));
      EXPECT_TRUE(c.readUntil("\r\n\r\nok", 20s).ends_with("\r\n\r\nok")) << c.data();
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(framing, u.chunked ? "chunked" : "length " + std::to_string(body.size()));
    ASSERT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body) << "the body differs from what was sent";
  }
}

TEST(ReverseProxy, ClientVanishingMidUploadEndsTheExchange) {
#ifdef _WIN32
  // Under Wine the hang-up watch does not see this reset while unread body bytes wait in the
  // socket, so the stalled exchange is only ended by the upstream. Known on the issue.
  GTEST_SKIP() << "a reset behind unread bytes is not seen under Wine";
#endif
  Event reading, finish, proxyDone;
  testServer up([&](ResponseWriter&, Request&) {
    reading.set();
    finish.waitFor(10s);  // never reads the body: the proxy's writes stall once the sockets are full
  });
  ReverseProxy proxy(toPort(up.port));
  testServer front([&, h = proxy.handler()](ResponseWriter& w, Request& r) {
    h(w, r);
    proxyDone.set();
  });
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::socket sock(ioc);
  sock.connect({asio::ip::make_address("127.0.0.1"), front.port});
  sock.non_blocking(true);
  std::string out = "PUT /big HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n" + std::string(1u << 20, 'u');
  size_t sent = 0;
  // Fills every buffer on the way; the body is far from complete when the client goes.
  auto fill = [&] {
    for (int idle = 0; idle < 20;) {
      boost::system::error_code ec;
      size_t n = sock.write_some(asio::buffer(out.data() + sent % (1u << 20), (1u << 20) - sent % (1u << 20)), ec);
      sent += n;
      if (ec == asio::error::would_block) {
        ++idle;
        std::this_thread::sleep_for(10ms);
      } else if (ec) {
        return;
      }
    }
  };
  fill();
  ASSERT_TRUE(reading.waitFor(5s));
  fill();
  EXPECT_LT(sent, size_t{1} << 30);
  sock.set_option(asio::socket_base::linger(true, 0));  // a reset, as when the client's machine goes away
  sock.close();
  EXPECT_TRUE(proxyDone.waitFor(5s));
  finish.set();
}

// An upstream speaking raw TCP: each accepted connection goes to the test's function on its own
// thread. For helpers that misbehave in ways a server of ours never would.
class rawUpstream {
 public:
  using socket = boost::asio::ip::tcp::socket;
  explicit rawUpstream(std::function<void(socket&)> each)
      : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}), each_(std::move(each)) {
    port = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        socket s(ioc_);
        acceptor_.accept(s, ec);
        if (ec || stopping_) return;
        each_(s);
      }
    });
  }
  ~rawUpstream() {
    stopping_ = true;
    boost::system::error_code ec;
    socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  uint16_t port = 0;

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::function<void(socket&)> each_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Reads the request head, ends its sending side, then resets the connection while the body comes:
// the sender's next write fails with "broken pipe".
void resetAfterHead(rawUpstream::socket& s) {
  std::string got;
  char buf[4096];
  boost::system::error_code ec;
  while (got.find("\r\n\r\n") == std::string::npos && !ec) got.append(buf, s.read_some(boost::asio::buffer(buf), ec));
  s.shutdown(rawUpstream::socket::shutdown_send, ec);
  std::this_thread::sleep_for(50ms);
  s.set_option(boost::asio::socket_base::linger(true, 0), ec);
  s.close(ec);
}

// The body's way into an upstream that resets is a failed write, never a signal that ends the process.
TEST(ReverseProxy, UpstreamResettingDuringTheUploadGets502) {
  rawUpstream up(resetAfterHead);
  ReverseProxy proxy(toPort(up.port));
  testServer front(proxy.handler());
  for (size_t size : {size_t{8} << 20, size_t{100} << 10}) {  // through the pipe, and in one piece
    SCOPED_TRACE(size);
    rawConn c(front.port);
    c.sendWhileReading("PUT /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                       std::string(size, 'u'));
    std::string got = c.readUntil("upstream: ", 10s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << got.substr(0, 300);
  }
}

// An upstream that goes away while the body goes out (a helper that ends mid-upload) never replied:
// the error says that its connection ended.
TEST(ReverseProxy, AnUpstreamGoneMidUploadIsToldAsTheEndOfItsConnection) {
  auto closeUnread = [](rawUpstream::socket& s) {
    std::string got;
    char buf[4096];
    boost::system::error_code ec;
    while (got.size() < (64u << 10) && !ec) got.append(buf, s.read_some(boost::asio::buffer(buf), ec));
    s.close(ec);  // with the rest of the body unread: a reset, as when the process ends
  };
  using ending = std::function<void(rawUpstream::socket&)>;
  for (const auto& end : {ending(resetAfterHead), ending(closeUnread)}) {
    rawUpstream up(end);
    ReverseProxy proxy(toPort(up.port));
    testServer front(proxy.handler());
    rawConn c(front.port);
    size_t size = size_t{8} << 20;
    c.sendWhileReading("PUT /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                       std::string(size, 'u'));
    std::string got = c.readUntil("\r\n0\r\n\r\n", 10s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << got.substr(0, 300);
    EXPECT_EQ(got.find("replied before"), std::string::npos) << got;
    EXPECT_NE(got.find("upstream: the connection ended before a reply: "), std::string::npos) << got;
  }
}

// A helper may refuse an upload at once, without reading it: its reply reaches the Mac and the
// proxy stops sending, whether the helper then closes or keeps the connection open unread. A helper
// that answers only once the body has filled every buffer on the way finds the proxy waiting to
// write, and the reply must still be seen there.
TEST(ReverseProxy, AnEarlyReplyOfTheUpstreamIsPassedBackAndTheBodyStops) {
  const std::string refusal =
      "HTTP/1.1 409 Conflict\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n{\"error\":\"busy\"}\n";
  struct upload {
    std::string name, head;
    size_t size;
    bool chunked, helperCloses, answersOnceFull = false;
  };
  for (const upload& u : {upload{"large, helper closes", "Content-Length", 32u << 20, false, true},
                          upload{"large, helper keeps it open", "Content-Length", 32u << 20, false, false},
                          upload{"chunked, helper keeps it open", "Transfer-Encoding", 32u << 20, true, false},
                          upload{"chunked, helper closes", "Transfer-Encoding", 32u << 20, true, true},
                          upload{"small, helper closes", "Content-Length", 1000, false, true},
                          upload{"large, buffers full, helper keeps it open", "Content-Length", 32u << 20, false,
                                 false, true},
                          upload{"chunked, buffers full, helper keeps it open", "Transfer-Encoding", 32u << 20, true,
                                 false, true}}) {
    SCOPED_TRACE(u.name);
    Event release;
    rawUpstream up([&](rawUpstream::socket& s) {
      std::string got;
      char buf[4096];
      boost::system::error_code ec;
      while (got.find("\r\n\r\n") == std::string::npos && !ec) got.append(buf, s.read_some(boost::asio::buffer(buf), ec));
      if (u.answersOnceFull) {
        // Full once the unread bytes stop growing for a while (at most 5 s of looking).
        size_t last = 0;
        int still = 0;
        for (int i = 0; i < 250 && still < 10; ++i) {
          std::this_thread::sleep_for(20ms);
          size_t now = s.available(ec);
          still = now == last && now > 0 ? still + 1 : 0;
          last = now;
        }
      }
      boost::asio::write(s, boost::asio::buffer(refusal), ec);
      if (!u.helperCloses) release.waitFor(20s);
      s.close(ec);
    });
    ReverseProxy proxy(toPort(up.port));
    testServer front(proxy.handler());
    rawConn c(front.port);
    std::string body;
    if (u.chunked) {
      std::string piece = "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
      for (size_t at = 0; at < u.size; at += 0x10000) body += piece;
      body += "0\r\n\r\n";
    } else {
      body = std::string(u.size, 'u');
    }
    std::string head = "PUT /up HTTP/1.1\r\nHost: x\r\n" + u.head + ": " + (u.chunked ? "chunked" : std::to_string(u.size));
    c.sendWhileReading(head + "\r\n\r\n" + body);
    std::string got = c.readUntil("{\"error\":\"busy\"}\n", 10s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 409 Conflict\r\n")) << got.substr(0, 300);
    EXPECT_TRUE(got.ends_with("\r\n\r\n{\"error\":\"busy\"}\n")) << got.substr(0, 300);
    release.set();
  }
}

// Whatever the helper answers, the Mac gets a reply: a header the proxy cannot take is a 502.
TEST(ReverseProxy, AReplyHeaderTooLargeGets502) {
  std::string manyFields;
  for (int i = 0; i < 40; ++i) manyFields += "X-F" + std::to_string(i) + ": " + std::string(30000, 'f') + "\r\n";
  for (const std::string& fields : {"X-Big: " + std::string(70000, 'v') + "\r\n", std::string(70000, 'N') + ": v\r\n",
                                    manyFields}) {
    SCOPED_TRACE(fields.size());
    rawUpstream up([&](rawUpstream::socket& s) {
      std::string got;
      char buf[4096];
      boost::system::error_code ec;
      while (got.find("\r\n\r\n") == std::string::npos && !ec) got.append(buf, s.read_some(boost::asio::buffer(buf), ec));
      boost::asio::write(s, boost::asio::buffer("HTTP/1.1 200 OK\r\n" + fields + "Content-Length: 2\r\n\r\nok"), ec);
      s.close(ec);
    });
    ReverseProxy proxy(toPort(up.port));
    testServer front(proxy.handler());
    auto r = request(Context::background(), "GET", front.url("/big-header"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(r->body, "upstream: malformed HTTP response: header limit exceeded");
  }
}

TEST(ReverseProxy, DownloadIsFlushedAsItArrives) {
  Event release;
  testServer up([&](ResponseWriter& w, Request&) {
    (void)w.write("early-bytes");
    (void)w.flush();
    release.waitFor(10s);
    (void)w.write("late-bytes");
  });
  ReverseProxy proxy(toPort(up.port));
  testServer front(proxy.handler());
  rawConn c(front.port);
  ASSERT_TRUE(c.send("GET /down HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The upstream is still holding back the rest.
  EXPECT_NE(c.readUntil("early-bytes").find("early-bytes"), std::string::npos) << c.data();
  EXPECT_EQ(c.data().find("late-bytes"), std::string::npos);
  release.set();
  EXPECT_NE(c.readUntil("0\r\n\r\n").find("late-bytes"), std::string::npos) << c.data();
}

TEST(ReverseProxy, UnreachableUpstreamGoesToTheErrorHandlerWithTheCause) {
  uint16_t gone;
  {
    testServer s([](ResponseWriter&, Request&) {});
    gone = s.port;
  }
  ReverseProxy proxy(toPort(gone));
  testServer front(proxy.handler());
  auto r = request(Context::background(), "GET", front.url("/x"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 502);
  EXPECT_TRUE(r->body.starts_with("upstream: dial tcp 127.0.0.1:" + std::to_string(gone) + ": connect")) << r->body;
}

// The client leaving in the middle of a long download ends the exchange: the upstream's writes fail
// once the proxy has let go of its connection, whether the reply has a length or comes in chunks.
TEST(ReverseProxy, ClientVanishingMidDownloadEndsTheExchange) {
  for (bool withLength : {true, false}) {
    SCOPED_TRACE(withLength ? "with a length" : "chunked");
    Event upstreamCut, proxyDone;
    const std::string chunk(64u << 10, 'd');
    testServer up([&](ResponseWriter& w, Request&) {
      if (withLength) w.header().set("Content-Length", std::to_string(size_t{1} << 40));
      for (int i = 0; i < 1000000; ++i) {
        if (!w.write(chunk) || !w.flush()) {
          upstreamCut.set();
          return;
        }
      }
    });
    ReverseProxy proxy(toPort(up.port));
    testServer front([&, h = proxy.handler()](ResponseWriter& w, Request& r) {
      h(w, r);
      proxyDone.set();
    });
    auto c = std::make_unique<rawConn>(front.port);
    ASSERT_TRUE(c->send("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_NE(c->readUntil("dddd").find("dddd"), std::string::npos);
    c->resetOnClose();
    c.reset();
    EXPECT_TRUE(proxyDone.waitFor(5s));
    EXPECT_TRUE(upstreamCut.waitFor(5s));
  }
}

// A short reply and a long one, cut short by the upstream, are cut for the client too.
TEST(ReverseProxy, ReplyCutByTheUpstreamIsCutForTheClient) {
  for (size_t sent : {size_t{10}, size_t{3} << 20}) {
    SCOPED_TRACE(sent);
    const std::string part = patterned(sent);
    const size_t declared = sent * 10;
    testServer up([&](ResponseWriter& w, Request&) {
      w.header().set("Content-Length", std::to_string(declared));
      (void)w.write(part);
    });
    ReverseProxy proxy(toPort(up.port));
    testServer front(proxy.handler());
    rawConn c(front.port);
    ASSERT_TRUE(c.send("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(c.waitClosed(5s));
    std::string got = c.data();
    EXPECT_NE(got.find("Content-Length: " + std::to_string(declared)), std::string::npos) << got.substr(0, 200);
    EXPECT_TRUE(got.substr(got.find("\r\n\r\n") + 4) == part) << got.size();
  }
}

TEST(HopByHop, NamedAndStandardFieldsAreDropped) {
  Header h;
  h.add("Connection", "close, X-A");
  h.add("Connection", " X-B ");
  for (const char* n : {"X-A", "X-B", "Te", "Trailer", "Upgrade", "Keep-Alive", "Transfer-Encoding", "X-C"})
    h.add(n, "v");
  removeHopByHopHeaders(h);
  ASSERT_EQ(h.fields().size(), 1u);
  EXPECT_EQ(h.fields()[0].first, "X-C");
}

}  // namespace
}  // namespace ombrix::http
