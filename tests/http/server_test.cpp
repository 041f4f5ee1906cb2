#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/event.h"
#include "http/client.h"
#include "http/server_fixture.h"
#include "http/write_json.h"

namespace ombrix::http {
namespace {

using namespace std::chrono_literals;
using testsupport::memoryLog;
using testsupport::rawConn;
using testsupport::testServer;

Handler echoHandler() {
  return [](ResponseWriter& w, Request& r) {
    auto body = r.readBody(1 << 20);
    if (!body) {
      w.writeHeader(413);
      (void)w.write(body.error().text());
      return;
    }
    w.header().set("X-Method", r.method);
    w.header().set("X-Path", r.path);
    w.header().set("X-Query", r.queryValue("q"));
    (void)w.write(*body);
  };
}

TEST(Server, KeepAliveServesSeveralRequestsOnOneConnection) {
  testServer s(echoHandler());
  rawConn c(s.port);
  ASSERT_TRUE(c.connected);
  ASSERT_TRUE(c.send("POST /one?q=a%20b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                     "GET /two HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string got = c.readUntil("X-Path: /two");
  EXPECT_NE(got.find("X-Path: /one"), std::string::npos) << got;
  EXPECT_NE(got.find("X-Query: a b"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Length: 5\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\nhello"), std::string::npos) << got;
  EXPECT_NE(got.find("X-Path: /two"), std::string::npos) << got;
  EXPECT_FALSE(c.closed);
}

TEST(Server, WhetherTheConnectionIsKept) {
  // The handler never reads the body: a small one is drained, a large one closes the connection.
  testServer s([](ResponseWriter& w, Request& r) { (void)w.write("seen " + r.path); });
  struct row {
    std::string name, request;
    bool kept;
  };
  for (const row& tc : {
           row{"small unread body", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789", true},
           row{"large unread body",
               "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 400000\r\n\r\n" + std::string(400000, 'b'), false},
           row{"client asks to close", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
           row{"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n", false},
           row{"HTTP/1.0 keep-alive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
       }) {
    SCOPED_TRACE(tc.name);
    rawConn c(s.port);
    ASSERT_TRUE(c.send(tc.request));
    c.readUntil("seen /a");
    if (tc.kept) {
      ASSERT_TRUE(c.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
      EXPECT_NE(c.readUntil("seen /b").find("seen /b"), std::string::npos) << c.data();
    } else {
      EXPECT_TRUE(c.waitClosed(5s));
      EXPECT_NE(c.data().find("Connection: close\r\n"), std::string::npos) << c.data().substr(0, 300);
    }
  }
}

TEST(Server, ChunkedRequestBodyIsReadThrough) {
  testServer s(echoHandler());
  rawConn c(s.port);
  ASSERT_TRUE(c.send("PUT /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"));
  std::string got = c.readUntil("abcdefg");
  EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\nabcdefg"), std::string::npos) << got;
}

TEST(Server, BodyCap) {
  struct row {
    size_t size;
    bool chunked;
    bool fits;
  };
  for (const row& tc : {row{16, false, true}, row{17, false, false}, row{16, true, true}, row{17, true, false},
                        row{4000, true, false}}) {
    SCOPED_TRACE(std::to_string(tc.size) + (tc.chunked ? " chunked" : ""));
    std::string seen;
    testServer s([&](ResponseWriter& w, Request& r) {
      auto b = r.readBody(16);
      seen = b ? "ok" : b.error().text();
      writeJSON(w, b ? 200 : 400, json::object{{"n", b ? b->size() : 0}});
    });
    rawConn c(s.port);
    std::string body(tc.size, 'x');
    std::string req = "POST /p HTTP/1.1\r\nHost: x\r\n";
    if (tc.chunked) {
      char size[16];
      std::snprintf(size, sizeof size, "%zx", body.size());
      req += "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
    } else {
      req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    req += "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(c.send(req));
    if (tc.fits) {
      // The connection stays usable: the second request is answered too.
      std::string got = c.readUntil("\"n\":0");
      EXPECT_EQ(seen, "ok");
      EXPECT_NE(got.find("{\"n\":16}\n"), std::string::npos) << got;
      EXPECT_NE(got.find("{\"n\":0}\n"), std::string::npos) << got;
    } else {
      EXPECT_TRUE(c.waitClosed(5s));
      EXPECT_EQ(seen, "http: request body too large");
      EXPECT_NE(c.data().find("HTTP/1.1 400 Bad Request"), std::string::npos) << c.data();
      EXPECT_NE(c.data().find("Connection: close"), std::string::npos) << c.data();
    }
  }
}

TEST(Server, RefusedUploadStillSeesItsReply) {
  testServer s([](ResponseWriter& w, Request& r) {
    auto b = r.readBody(16);
    writeError(w, b ? 200 : 413, b ? "ok" : b.error().text());
  });
  rawConn c(s.port);
  std::string body(8 << 20, 'u');
  // The client goes on sending what nobody reads any more.
  c.sendWhileReading("PUT /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                     body);
  std::string got = c.readUntil("too large\"}\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413 Request Entity Too Large\r\n")) << got.substr(0, 200);
  EXPECT_NE(got.find("{\"error\":\"http: request body too large\"}\n"), std::string::npos) << got.substr(0, 400);
}

TEST(Server, FramingOfReplies) {
  // Small replies carry a Content-Length; flushed or large ones are chunked; HEAD has no body.
  testServer s([](ResponseWriter& w, Request& r) {
    if (r.path == "/small") {
      (void)w.write("tiny");
    } else if (r.path == "/flushed") {
      (void)w.write("part1-");
      (void)w.flush();
      (void)w.write("part2");
    } else if (r.path == "/large") {
      (void)w.write(std::string(10000, 'z'));
    } else if (r.path == "/nobody") {
      w.writeHeader(204);
      EXPECT_FALSE(w.write("x"));
    } else if (r.path == "/typed") {
      w.header().set("Content-Type", "image/png");
      (void)w.write("not really a picture");
    } else if (r.path == "/declared") {
      w.header().set("Content-Length", "3");
      EXPECT_FALSE(w.write("four"));
      (void)w.write("abc");
    }
  });
  struct row {
    std::string method, path, expectHeader, expectBody;
    bool chunked;
  };
  for (const row& tc : {
           row{"GET", "/small", "Content-Length: 4\r\n", "tiny", false},
           row{"GET", "/small", "Content-Type: text/plain; charset=utf-8\r\n", "tiny", false},
           row{"GET", "/large", "Content-Type: text/plain; charset=utf-8\r\n", std::string(10000, 'z'), true},
           row{"GET", "/flushed", "Transfer-Encoding: chunked\r\n", "part1-part2", true},
           row{"GET", "/large", "Transfer-Encoding: chunked\r\n", std::string(10000, 'z'), true},
           row{"HEAD", "/small", "Content-Length: 4\r\n", "", false},
           row{"GET", "/typed", "Content-Type: image/png\r\n", "not really a picture", false},
           row{"GET", "/nobody", "HTTP/1.1 204 No Content\r\n", "", false},
           row{"GET", "/declared", "Content-Length: 3\r\n", "abc", false},
       }) {
    SCOPED_TRACE(tc.method + " " + tc.path);
    rawConn c(s.port);
    ASSERT_TRUE(c.send(tc.method + " " + tc.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(c.waitClosed(5s));
    std::string got = c.data();
    EXPECT_NE(got.find(tc.expectHeader), std::string::npos) << got;
    EXPECT_NE(got.find("Date: "), std::string::npos) << got;
    size_t bodyAt = got.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    std::string body = got.substr(bodyAt + 4);
    if (tc.chunked) {
      std::string plain;
      std::string_view rest = body;
      for (;;) {
        size_t eol = rest.find("\r\n");
        ASSERT_NE(eol, std::string_view::npos) << body;
        size_t n = std::stoul(std::string(rest.substr(0, eol)), nullptr, 16);
        if (n == 0) break;
        plain += rest.substr(eol + 2, n);
        rest.remove_prefix(eol + 2 + n + 2);
      }
      body = plain;
    }
    EXPECT_EQ(body, tc.expectBody);
  }
}

TEST(Server, MalformedRequestsGet400) {
  testServer s(echoHandler());
  for (std::string req : {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", "NOT HTTP AT ALL\r\n\r\n"}) {
    SCOPED_TRACE(req);
    rawConn c(s.port);
    ASSERT_TRUE(c.send(req));
    ASSERT_TRUE(c.waitClosed(5s));
    EXPECT_TRUE(c.data().starts_with("HTTP/1.1 400 Bad Request")) << c.data();
  }
}

// Nothing a peer sends may end the process: a field too large for the parser's storage is refused
// and its connection closed, and the server goes on serving.
TEST(Server, OversizeFieldsAreRefusedAndTheServerLivesOn) {
  testServer s(echoHandler());
  const std::string big(64 << 10, 'v');
  const std::string chunked = "POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
  struct row {
    std::string name, request, reply;
  };
  for (const row& tc : {
           row{"value of 64 KiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n",
               "HTTP/1.1 431 Request Header Fields Too Large"},
           row{"value just under", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big.substr(0, 65533) + "\r\n\r\n",
               "HTTP/1.1 200 OK"},
           row{"name of 64 KiB", "GET / HTTP/1.1\r\nHost: x\r\n" + big + ": v\r\n\r\n",
               "HTTP/1.1 431 Request Header Fields Too Large"},
           row{"target of 64 KiB", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
           row{"trailer of 64 KiB", chunked + "X-T: " + big + "\r\n\r\n", "HTTP/1.1 413"},
       }) {
    SCOPED_TRACE(tc.name);
    rawConn c(s.port);
    ASSERT_TRUE(c.send(tc.request + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool refused = !tc.reply.ends_with("200 OK");
    std::string got = refused ? (c.waitClosed(5s), c.data()) : c.readUntil("X-Path: /next");
    EXPECT_TRUE(got.starts_with(tc.reply)) << got.substr(0, 200);
    if (refused) {
      EXPECT_TRUE(c.closed);
      EXPECT_EQ(got.find("X-Path: /next"), std::string::npos) << got.substr(0, 400);
    }
  }
  auto r = request(Context::background(), "GET", s.url("/alive"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->header.get("X-Path"), "/alive");
}

TEST(Server, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  testServer s(echoHandler());
  rawConn c(s.port);
  ASSERT_TRUE(c.send("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  std::string got = c.readUntil("100 Continue\r\n\r\n");
  ASSERT_NE(got.find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos) << got;
  ASSERT_TRUE(c.send("abc"));
  got = c.readUntil("\r\n\r\nabc");
  EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos) << got;
}

TEST(Server, ByteByByteHeaderIsCutAtTheDeadline) {
  serverOptions o;
  o.readHeaderTimeout = 400ms;
  testServer s(echoHandler(), o);
  rawConn slow(s.port);
  // One byte every 50 ms would take about 1.6 s for this header; each byte alone is quick.
  std::string header = "GET /slow HTTP/1.1\r\nHost: a-slow-client.example\r\n\r\n";
  size_t sent = 0;
  for (; sent < header.size(); ++sent) {
    if (!slow.send(header.substr(sent, 1))) break;
    if (slow.waitClosed(50ms)) break;
  }
  EXPECT_LT(sent, header.size()) << "the whole header went through";
  EXPECT_TRUE(slow.waitClosed(2s));
  EXPECT_EQ(slow.data().find("X-Path"), std::string::npos);

  // Meanwhile and afterwards, a normal request is answered.
  auto r = request(Context::background(), "GET", s.url("/fine"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->header.get("X-Path"), "/fine");
}

TEST(Server, HeaderClockStartsAtTheConnectionNotAtServerStart) {
  serverOptions o;
  o.readHeaderTimeout = 300ms;
  testServer s(echoHandler(), o);
  std::this_thread::sleep_for(600ms);  // the server waits for its first connection longer than the time-out
  rawConn c(s.port);
  ASSERT_TRUE(c.send("GET /late HTTP/1.1\r\n"));
  EXPECT_FALSE(c.waitClosed(100ms));
  ASSERT_TRUE(c.send("Host: x\r\n\r\n"));
  EXPECT_NE(c.readUntil("X-Path: /late").find("X-Path: /late"), std::string::npos) << c.data();
}

TEST(Server, IdleKeepAliveConnectionHasNoDeadline) {
  serverOptions o;
  o.readHeaderTimeout = 200ms;
  testServer s(echoHandler(), o);
  rawConn c(s.port);
  ASSERT_TRUE(c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  c.readUntil("X-Path: /a");
  EXPECT_FALSE(c.waitClosed(600ms));
  ASSERT_TRUE(c.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(c.readUntil("X-Path: /b").find("X-Path: /b"), std::string::npos);
}

// Handlers that wait (pairing waits for the host, uploads take minutes) hold their thread; more of
// them than the server has event-loop threads must not stop other clients from being answered.
TEST(Server, BlockedHandlersDoNotHoldUpOtherClients) {
  constexpr int kBlocked = 24;
  Event release;
  std::atomic<int> waiting{0};
  testServer s([&](ResponseWriter& w, Request& r) {
    if (r.path == "/wait") {
      ++waiting;
      release.waitFor(20s);
    }
    (void)w.write("done " + r.path);
  });
  std::vector<std::unique_ptr<rawConn>> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    blocked.push_back(std::make_unique<rawConn>(s.port));
    ASSERT_TRUE(blocked.back()->send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (int i = 0; i < 500 && waiting < kBlocked; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiting, kBlocked) << "some blocked requests never reached their handler";

  auto [ctx, cancel] = withTimeout(Context::background(), 10s);
  auto r = request(ctx, "GET", s.url("/quick"));
  cancel();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "done /quick");
  release.set();
  for (auto& c : blocked) EXPECT_NE(c->readUntil("done /wait").find("done /wait"), std::string::npos) << c->data();
}

TEST(Server, ShutdownGivesRunningRequestsTheDeadlineThenCloses) {
  Event entered, release;
  std::atomic<bool> finished{false}, sawCancel{false};
  serverOptions o;
  o.shutdownTimeout = 300ms;
  auto s = std::make_unique<testServer>(
      [&](ResponseWriter& w, Request& r) {
        if (r.path == "/quick") {
          (void)w.write("ok");
          return;
        }
        entered.set();
        // Ignores its context on purpose, like a handler stuck in a long call.
        release.waitFor(10s);
        sawCancel = r.ctx.cancelled();
        finished = true;
      },
      o);
  rawConn idle(s->port);
  ASSERT_TRUE(idle.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n"));
  idle.readUntil("\r\n\r\nok");
  rawConn busy(s->port);
  ASSERT_TRUE(busy.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(entered.waitFor(5s));

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(s->stop());
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(finished) << "serve waited for the handler";
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(idle.waitClosed(2s)) << "idle connection stays open";
  EXPECT_TRUE(busy.waitClosed(2s)) << "running request's connection stays open";
  release.set();
  for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sawCancel);
}

TEST(Server, ShutdownLetsAQuickRequestFinish) {
  Event entered;
  serverOptions o;
  o.shutdownTimeout = 3s;
  auto s = std::make_unique<testServer>(
      [&](ResponseWriter& w, Request&) {
        entered.set();
        std::this_thread::sleep_for(200ms);
        (void)w.write("done");
      },
      o);
  rawConn c(s->port);
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(entered.waitFor(5s));
  EXPECT_TRUE(s->stop());
  EXPECT_TRUE(c.waitClosed(2s));
  EXPECT_NE(c.data().find("Connection: close\r\n"), std::string::npos) << c.data();
  EXPECT_NE(c.data().find("\r\n\r\ndone"), std::string::npos) << c.data();
}

TEST(Server, ClientHangingUpCancelsTheRequestContext) {
  Event entered, cancelled;
  testServer s([&](ResponseWriter&, Request& r) {
    entered.set();
    // Blocks without touching the connection, like a handler waiting for the host.
    if (!r.ctx.sleepFor(10s)) return;
    cancelled.set();
  });
  auto c = std::make_unique<rawConn>(s.port);
  ASSERT_TRUE(c->send("POST /pair HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"));
  ASSERT_TRUE(entered.waitFor(5s));
  EXPECT_FALSE(cancelled.waitFor(300ms)) << "cancelled while the client was still there";
  c.reset();
  EXPECT_TRUE(cancelled.waitFor(5s));
}

TEST(Server, ConnectionLimitIsLoggedAndWaits) {
  memoryLog log;
  serverOptions o;
  o.maxConnections = 1;
  o.log = &log;
  o.logPrefix = "api: ";
  testServer s(echoHandler(), o);
  auto first = std::make_unique<rawConn>(s.port);
  ASSERT_TRUE(first->send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  first->readUntil("X-Path: /1");
  rawConn second(s.port);  // lands in the backlog
  ASSERT_TRUE(second.send("GET /2 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(second.readUntil("X-Path: /2", 300ms).find("X-Path: /2"), std::string::npos);
  first.reset();
  EXPECT_NE(second.readUntil("X-Path: /2").find("X-Path: /2"), std::string::npos);
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("api: too many connections (1)")) << lines[0];
}

TEST(Server, ListenFailsOnAPortInUse) {
  testServer s(echoHandler());
  Server other(echoHandler(), {});
  auto r = other.listen("127.0.0.1", s.port);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("listen tcp 127.0.0.1:" + std::to_string(s.port)), std::string::npos)
      << r.error().text();
}

}  // namespace
}  // namespace ombrix::http
