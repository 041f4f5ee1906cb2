// The WinHTTP client: the addresses it takes, and a plain http transfer against a local server (the
// https side needs a trusted certificate, which the update scripts give it).
#include "http/https_client.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/event.h"
#include "server_fixture.h"

namespace ombrix::http {
namespace {

using testsupport::testServer;

TEST(WinHttpClient, RefusesAddressesThatAreNotWebAddresses) {
  struct Case {
    std::string url;
    std::string cause;  // part of the error's text
  };
  const Case cases[] = {
      {"ftp://box.example/agent.exe", "unsupported protocol scheme"},
      {"file:///C:/agent.exe", "unsupported protocol scheme"},
      {"box.example/agent.exe", ""},  // not an address at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    int heads = 0;
    httpsSink sink{[&](const httpsResponseHead&) {
                     heads++;
                     return ok();
                   },
                   nullptr};
    Status st = systemHttpsClientOps().get(Context::background(), c.url, {}, sink);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find(c.cause), std::string::npos) << st.error().text();
    EXPECT_EQ(heads, 0);
  }
}

TEST(WinHttpClient, PlainHttpStreamsTheReplyWithItsHeaderAndSendsOurs) {
  const std::string body(300000, 'z');  // more than one chunk of the client's
  testServer s([&](ResponseWriter& w, Request& r) {
    w.header().set("X-Seen", r.method + " " + r.target + " " + r.header.get("User-Agent"));
    w.header().set("Content-Length", std::to_string(body.size()));
    w.writeHeader(203);
    (void)w.write(body);
  });
  httpsResponseHead head;
  std::string got;
  int chunks = 0;
  httpsSink sink{[&](const httpsResponseHead& h) {
                   head = h;
                   return ok();
                 },
                 [&](std::string_view chunk) {
                   got.append(chunk);
                   chunks++;
                   return ok();
                 }};
  Header mine;
  mine.set("User-Agent", "Ombrix-Agent/test");
  Status st = systemHttpsClientOps().get(Context::background(), s.url("/feed.json?x=1"), mine, sink);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(head.status, 203);
  ASSERT_TRUE(head.contentLength.has_value());
  EXPECT_EQ(*head.contentLength, body.size());
  EXPECT_EQ(head.header.get("X-Seen"), "GET /feed.json?x=1 Ombrix-Agent/test");
  EXPECT_EQ(got, body);
  EXPECT_GE(chunks, 1);
}

TEST(WinHttpClient, ASinkErrorEndsTheTransferWithThatError) {
  testServer s([](ResponseWriter& w, Request&) { (void)w.write(std::string(1000, 'a')); });
  httpsSink sink{[](const httpsResponseHead&) { return Status(fail("not this one")); }, nullptr};
  Status st = systemHttpsClientOps().get(Context::background(), s.url("/"), {}, sink);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("not this one"), std::string::npos) << st.error().text();
}

// A reply whose body stops coming: the server sends its first part, then waits (until the test lets it go,
// at most ten seconds) or cuts the connection with the rest unsent.
TEST(WinHttpClient, ABodyCutShortOrCancelledMidwayFailsTheTransfer) {
  using namespace std::chrono_literals;
  for (bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "cut");
    Event headIn, letGo;
    testServer s([&](ResponseWriter& w, Request&) {
      w.header().set("Content-Length", "1000000");
      w.writeHeader(200);
      (void)w.write(std::string(4096, 'b'));
      (void)w.flush();
      if (cancelled) (void)letGo.waitFor(10s);
      else w.abort();
    });
    auto [ctx, cancel] = withCancel(Context::background());
    std::string got;
    httpsSink sink{[&](const httpsResponseHead&) {
                     headIn.set();
                     return ok();
                   },
                   [&](std::string_view chunk) {
                     got.append(chunk);
                     return ok();
                   }};
    std::thread canceller([&, cancel = cancel] {
      if (cancelled && headIn.waitFor(10s)) cancel();
    });
    Status st = systemHttpsClientOps().get(ctx, s.url("/big"), {}, sink);
    canceller.join();
    letGo.set();
    EXPECT_FALSE(st) << "a whole reply of " << got.size() << " bytes";
    EXPECT_LT(got.size(), 1000000u);
    if (!st && cancelled) {
      EXPECT_EQ(st.error().text(), "Get \"" + s.url("/big") + "\": context canceled");
    } else if (!st) {
      EXPECT_EQ(st.error().text(), "Get \"" + s.url("/big") + "\": the connection ended after " +
                                       std::to_string(got.size()) + " of 1000000 bytes of the reply");
    }
  }
}

// One connection on loopback answered with canned bytes, then closed, or reset when `reset`.
class cannedServer {
 public:
  cannedServer(std::string reply, bool reset) {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    serving_ = std::thread([this, reply = std::move(reply), reset] {
      SOCKET c = accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      std::string got;
      char buf[4096];
      int n;
      while (got.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, n);
      send(c, reply.data(), static_cast<int>(reply.size()), 0);
      if (reset) {
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
      } else {
        shutdown(c, SD_SEND);
      }
      closesocket(c);
    });
  }
  ~cannedServer() {
    closesocket(listener_);  // ends an accept that never got its client
    if (serving_.joinable()) serving_.join();
    WSACleanup();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/x"; }
  int port = 0;

 private:
  SOCKET listener_ = INVALID_SOCKET;
  std::thread serving_;
};

TEST(WinHttpClient, TheReplysLengthIsTakenOnlyWhenItIsANumber) {
  const char* headers[] = {"Content-Length: 5x\r\n", ""};  // not a number; none: the body ends with the connection
  for (const char* h : headers) {
    SCOPED_TRACE(h);
    cannedServer s(std::string("HTTP/1.1 200 OK\r\n") + h + "Connection: close\r\n\r\nhello", false);
    ASSERT_NE(s.port, 0);
    httpsResponseHead head;
    head.contentLength = 1;
    httpsSink sink{[&](const httpsResponseHead& got) {
                     head = got;
                     return ok();
                   },
                   nullptr};
    (void)systemHttpsClientOps().get(Context::background(), s.url(), {}, sink);
    EXPECT_EQ(head.status, 200);
    EXPECT_FALSE(head.contentLength.has_value()) << *head.contentLength;
  }
}

TEST(WinHttpClient, AConnectionResetInTheMiddleOfTheBodyFailsTheTransfer) {
  cannedServer s("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'r'), true);
  ASSERT_NE(s.port, 0);
  std::string got;
  httpsSink sink{nullptr, [&](std::string_view chunk) {
                   got.append(chunk);
                   return ok();
                 }};
  Status st = systemHttpsClientOps().get(Context::background(), s.url(), {}, sink);
  ASSERT_FALSE(st) << "a whole reply of " << got.size() << " bytes";
  EXPECT_EQ(st.error().text().find("context"), std::string::npos) << st.error().text();
  EXPECT_LT(got.size(), 100000u);
}

// WinHTTP refuses an address it cannot take apart with its own error, not as a scheme it lacks.
TEST(WinHttpClient, AnAddressWinHttpCannotReadFailsWithItsError) {
  Status st = systemHttpsClientOps().get(Context::background(), "http://box.example:99999999/agent.exe", {}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().find("unsupported protocol scheme"), std::string::npos) << st.error().text();
  EXPECT_NE(st.error().text().find("Get \"http://box.example:99999999/agent.exe\": "), std::string::npos)
      << st.error().text();
}

}  // namespace
}  // namespace ombrix::http
