/*
 * Runs the plain HTTP client against small local servers whose handlers report what reached them,
 * and checks the reply or the exact error text. Each test starts its own server and calls request,
 * which blocks until it has a result or an error. The failure cases cover cancelled and expired
 * contexts, a closed port, bad port text and unsupported URLs.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/event.h"
#include "http/client.h"
#include "http/server_fixture.h"

namespace ombrix::http {
namespace {

using namespace std::chrono_literals;
using testsupport::testServer;

TEST(Client, SendsMethodHeadersAndBodyAndReadsTheReply) {
  testServer s([](ResponseWriter& w, Request& r) {
    auto body = r.readBody(1 << 20);
    w.header().set("X-Seen", r.method + " " + r.target + " " + r.host + " " + r.header.get("X-Thing") + " " +
                                 std::to_string(r.contentLength));
    w.writeHeader(201);
    (void)w.write("got:" + body.value_or("?"));
  });
  Header h;
  // Set in lower case here and read as X-Thing by the handler, so header names have to match
  // without regard to case.
  h.set("x-thing", "v1");
  auto r = request(Context::background(), "POST", s.url("/pair?x=1"), "1234", h);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->header.get("x-seen"), "POST /pair?x=1 127.0.0.1:" + std::to_string(s.port) + " v1 4");
  EXPECT_EQ(r->body, "got:1234");
}

TEST(Client, BodyIsReadUpToTheCap) {
  testServer s([](ResponseWriter& w, Request&) { (void)w.write(std::string(100000, 'b')); });
  // The handler writes 100000 bytes; with a cap of 1000 the body is cut there and the request
  // still succeeds.
  auto r = request(Context::background(), "GET", s.url("/"), "", {}, 1000);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body.size(), 1000u);
  auto whole = request(Context::background(), "GET", s.url("/"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 100000u);
}

TEST(Client, CancellingTheContextEndsAWaitingRequest) {
  Event entered, release;
  testServer s([&](ResponseWriter& w, Request&) {
    entered.set();
    // Keeps the reply back so that only the context can end the request. The 10 s limit bounds the
    // wait if a failed assertion skips release.set().
    release.waitFor(10s);
    (void)w.write("late");
  });
  struct row {
    const char* name;
    bool timeout;
    const char* want;
  };
  for (const row& tc : {row{"cancel", false, "context canceled"}, row{"deadline", true, "context deadline exceeded"}}) {
    SCOPED_TRACE(tc.name);
    auto [ctx, cancel] = tc.timeout ? withTimeout(Context::background(), 200ms) : withCancel(Context::background());
    std::thread canceller;
    if (!tc.timeout)
      canceller = std::thread([&, cancel = cancel] {
        entered.waitFor(5s);
        cancel();
      });
    auto r = request(ctx, "GET", s.url("/wait"));
    // Join before the assertion: it may return early, and destroying a joinable thread terminates
    // the process.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("Get \"") + s.url("/wait") + "\": " + tc.want);
  }
  release.set();
}

TEST(Client, ConnectionRefusedNamesTheAddress) {
  uint16_t port;
  {
    // Starting and stopping a server yields a port number on which nothing listens any more.
    testServer s([](ResponseWriter&, Request&) {});
    port = s.port;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  auto r = request(Context::background(), "GET", url);
  ASSERT_FALSE(r);
  std::string want = "Get \"" + url + "\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect";
  EXPECT_TRUE(r.error().text().starts_with(want)) << r.error().text();
}

TEST(Client, APortThatIsNotOneWholeDecimalNumberIsUnknown) {
  // 70000 is all digits but above 65535, the largest port.
  for (std::string port : {"80x", "+80", "70000", "-1", "8 0"}) {
    SCOPED_TRACE(port);
    std::string url = "http://127.0.0.1:" + port + "/health";
    auto r = request(Context::background(), "GET", url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Get \"" + url + "\": dial tcp 127.0.0.1:" + port + ": unknown port");
  }
}

TEST(Client, RejectsUnsupportedURLs) {
  for (std::string url : {"https://127.0.0.1/", "ftp://x/", "http:///nohost"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(request(Context::background(), "GET", url));
  }
}

}  // namespace
}  // namespace ombrix::http
