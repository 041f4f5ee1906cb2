// The HTTPS client against a local server with a test CA: trust, names, streaming, cancellation.
#include "http/https_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "support/tls_server.h"

namespace ombrix::http {
namespace {

using testsupport::testCA;
using testsupport::tlsConn;
using testsupport::tlsRequest;
using testsupport::tlsServer;
using testsupport::trustedTestCA;

// Records what a transfer delivers. The sink's callbacks hold a pointer to this object, so it must
// outlive the call to get and stay where it is meanwhile.
struct collected {
  httpsResponseHead head;
  // Counted, not just flagged, so that a test can tell a head delivered twice from one delivered
  // once.
  int heads = 0;
  std::string body;
  httpsSink sink() {
    return {[this](const httpsResponseHead& h) {
              head = h;
              heads++;
              return ok();
            },
            [this](std::string_view chunk) {
              body.append(chunk);
              return ok();
            }};
  }
};

Header agentHeader() {
  Header h;
  h.set("User-Agent", "Ombrix-Agent/test");
  h.set("Cache-Control", "no-cache");
  return h;
}

TEST(HttpsClient, StreamsTheReplyWithItsLengthAndSendsTheHeaders) {
  const auto& ca = trustedTestCA();
  tlsRequest seen;
  std::string big(600 * 1024, 'x');
  tlsServer srv(ca, [&](const tlsRequest& r, tlsConn& c) {
    seen = r;
    c.respond(200, big, "X-Kind: feed\r\n");
  });
  collected got;
  auto st = systemHttpsClientOps().get(Context::background(), srv.url("/feed.json"), agentHeader(), got.sink());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/feed.json");
  EXPECT_EQ(seen.header["user-agent"], "Ombrix-Agent/test");
  EXPECT_EQ(seen.header["cache-control"], "no-cache");
  EXPECT_EQ(got.heads, 1);
  EXPECT_EQ(got.head.status, 200);
  ASSERT_TRUE(got.head.contentLength.has_value());
  EXPECT_EQ(*got.head.contentLength, big.size());
  EXPECT_EQ(got.head.header.get("X-Kind"), "feed");
  EXPECT_EQ(got.body, big);
}

TEST(HttpsClient, AReplyWithoutALengthHasNoneAndAnyStatusIsAReply) {
  const auto& ca = trustedTestCA();
  tlsServer srv(ca, [](const tlsRequest&, tlsConn& c) { c.respond(404, "gone", "", false); });
  collected got;
  auto st = systemHttpsClientOps().get(Context::background(), srv.url("/x"), {}, got.sink());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(got.head.status, 404);
  EXPECT_FALSE(got.head.contentLength.has_value());
  EXPECT_EQ(got.body, "gone");
}

TEST(HttpsClient, RefusesServersItCannotVerify) {
  trustedTestCA();
  testCA untrusted;  // a CA of its own that nothing trusts
  tlsServer srv(untrusted, [](const tlsRequest&, tlsConn& c) { c.respond(200, "secret"); });
  collected got;
  auto st = systemHttpsClientOps().get(Context::background(), srv.url("/"), {}, got.sink());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("Get \"" + srv.url("/") + "\": ")) << st.error().text();
  EXPECT_NE(st.error().text().find("certificate"), std::string::npos) << st.error().text();
  EXPECT_EQ(got.heads, 0);
  EXPECT_EQ(got.body, "");
}

TEST(HttpsClient, RefusesACertificateForAnotherName) {
  const auto& ca = trustedTestCA();
  // A certificate from the trusted CA, but for another name than the one asked for.
  testCA leafOnly("DNS:updates.example.net");
  leafOnly.caKey.reset(EVP_PKEY_dup(ca.caKey.get()));
  leafOnly.caCert.reset(X509_dup(ca.caCert.get()));
  leafOnly.serverCert = testsupport::tlsdetail::makeCert(leafOnly.serverKey.get(), "updates.example.net",
                                                          ca.caCert.get(), ca.caKey.get(), false,
                                                          "DNS:updates.example.net");
  tlsServer srv(leafOnly, [](const tlsRequest&, tlsConn& c) { c.respond(200, "secret"); });
  collected got;
  auto st = systemHttpsClientOps().get(Context::background(), srv.url("/"), {}, got.sink());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("localhost"), std::string::npos) << st.error().text();
  EXPECT_EQ(got.heads, 0);
}

// A server that sends part of a body and then waits for the test to let it go.
struct stallingServer {
  // These three are declared before srv because its handler uses them: members are destroyed in
  // reverse order, so the server goes first.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  tlsServer srv;
  explicit stallingServer(const testCA& ca)
      : srv(ca, [this](const tlsRequest&, tlsConn& c) {
          // Announces 1000000 bytes but sends 1000, so the client has to keep waiting for the
          // rest.
          if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'a'))) return;
          std::unique_lock lock(mu);
          // Also wakes when the server is stopping, and gives up after 30 s, so a failed test
          // cannot hang for good.
          cv.wait_for(lock, std::chrono::seconds(30), [&] { return release || c.stopping(); });
        }) {}
  ~stallingServer() {
    {
      // The flag changes under the lock, so the handler cannot miss the wake-up between testing it
      // and going to sleep. This runs before srv is destroyed, which lets its handler finish.
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
  }
};

TEST(HttpsClient, CancellingTheContextEndsATransferInTheMiddle) {
  const auto& ca = trustedTestCA();
  stallingServer s(ca);
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread canceller;
  std::string body;
  httpsSink sink{nullptr, [&, cancel = cancel](std::string_view chunk) {
                   body.append(chunk);
                   if (!canceller.joinable()) canceller = std::thread([cancel] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     cancel();
                   });
                   return ok();
                 }};
  auto st = systemHttpsClientOps().get(ctx, s.srv.url("/big"), {}, sink);
  if (canceller.joinable()) canceller.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Get \"" + s.srv.url("/big") + "\": context canceled");
  EXPECT_EQ(body, std::string(1000, 'a'));
}

TEST(HttpsClient, TheOverallLimitEndsAStalledTransfer) {
  const auto& ca = trustedTestCA();
  stallingServer s(ca);
  collected got;
  auto st = systemHttpsClientOps(std::chrono::milliseconds(300)).get(Context::background(), s.srv.url("/big"), {},
                                                                      got.sink());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Get \"" + s.srv.url("/big") + "\": context deadline exceeded");
  EXPECT_EQ(got.head.status, 200);
}

TEST(HttpsClient, AnAlreadyCancelledContextFetchesNothing) {
  const auto& ca = trustedTestCA();
  tlsServer srv(ca, [](const tlsRequest&, tlsConn& c) { c.respond(200, "x"); });
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  collected got;
  auto st = systemHttpsClientOps().get(ctx, srv.url("/"), {}, got.sink());
  ASSERT_FALSE(st);
  EXPECT_EQ(srv.requests(), 0);
  EXPECT_EQ(got.heads, 0);
}

TEST(HttpsClient, AnErrorFromTheSinkEndsTheTransferAndIsReturnedAsItIs) {
  const auto& ca = trustedTestCA();
  tlsServer srv(ca, [](const tlsRequest&, tlsConn& c) { c.respond(200, std::string(2 << 20, 'b')); });
  struct row {
    const char* name;
    bool failHead;
  };
  for (const row& r : {row{"head", true}, row{"body", false}}) {
    size_t received = 0;
    httpsSink sink{[&](const httpsResponseHead&) { return r.failHead ? Status(fail("no thanks")) : ok(); },
                   [&](std::string_view chunk) {
                     received += chunk.size();
                     return Status(fail("disk full"));
                   }};
    auto st = systemHttpsClientOps().get(Context::background(), srv.url("/"), {}, sink);
    ASSERT_FALSE(st) << r.name;
    EXPECT_EQ(st.error().text(), r.failHead ? "no thanks" : "disk full") << r.name;
    if (r.failHead) {
      EXPECT_EQ(received, 0u);
    }
    EXPECT_LE(received, 256u * 1024) << r.name;
  }
}

TEST(HttpsClient, FollowsRedirectsOnlyToHttps) {
  const auto& ca = trustedTestCA();
  tlsServer target(ca, [](const tlsRequest&, tlsConn& c) { c.respond(200, "the file"); });
  std::string location;
  tlsServer srv(ca, [&](const tlsRequest&, tlsConn& c) { c.respond(302, "", "Location: " + location + "\r\n"); });
  struct row {
    std::string to;
    bool followed;
  };
  for (const row& r : {row{target.url("/f"), true}, row{"http://127.0.0.1:" + std::to_string(target.port) + "/f", false}}) {
    location = r.to;
    collected got;
    auto st = systemHttpsClientOps().get(Context::background(), srv.url("/latest"), {}, got.sink());
    if (r.followed) {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(got.head.status, 200);
      EXPECT_EQ(got.body, "the file");
    } else {
      ASSERT_FALSE(st) << r.to;
      EXPECT_EQ(got.body, "");
    }
  }
}

}  // namespace
}  // namespace ombrix::http
