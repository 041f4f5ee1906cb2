#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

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

TEST(ReverseProxy, UploadReachesTheUpstreamBeforeItIsComplete) {
  Event firstPart, done;
  std::string got;
  testServer up([&](ResponseWriter& w, Request& r) {
    char buf[4096];
    for (;;) {
      auto n = r.body->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
      if (got.find("first-part") != std::string::npos) firstPart.set();
    }
    (void)w.write("stored " + std::to_string(got.size()));
    done.set();
  });
  ReverseProxy proxy(toPort(up.port));
  testServer front(proxy.handler());
  rawConn c(front.port);
  ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\na\r\nfirst-part\r\n"));
  // The rest of the body has not been sent, yet the upstream already holds the first part.
  EXPECT_TRUE(firstPart.waitFor(5s));
  ASSERT_TRUE(c.send("b\r\nsecond-part\r\n0\r\n\r\n"));
  EXPECT_TRUE(done.waitFor(5s));
  EXPECT_EQ(got, "first-partsecond-part");
  EXPECT_NE(c.readUntil("stored 21").find("stored 21"), std::string::npos) << c.data();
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

TEST(ReverseProxy, ReplyCutByTheUpstreamIsCutForTheClient) {
  testServer up([](ResponseWriter& w, Request&) {
    w.header().set("Content-Length", "100");
    (void)w.write("only-ten!!");
  });
  ReverseProxy proxy(toPort(up.port));
  testServer front(proxy.handler());
  rawConn c(front.port);
  ASSERT_TRUE(c.send("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c.waitClosed(5s));
  std::string got = c.data();
  EXPECT_NE(got.find("Content-Length: 100"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "only-ten!!");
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
