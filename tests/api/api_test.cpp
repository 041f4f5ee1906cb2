#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "api/guard.h"
#include "base/event.h"
#include "base/json.h"
#include "api/user_proxy.h"
#include "core/new_agent.h"
#include "host/host.h"
#include "http/client.h"
#include "http/server_fixture.h"
#include "status/debug.h"
#include "status/status.h"
#include "updates/updater.h"
#include "support/recorder.h"

namespace ombrix::api {
namespace {

using namespace std::chrono_literals;
using testsupport::memoryLog;
using testsupport::responseRecorder;
using testsupport::testServer;
using core::agent;
using core::agentOps;
using core::agentRoutes;
using core::serveAgentAPI;

// An agent without running subsystems, with the parts its routes reach in place.
agent& withParts(agent& a) {
  a.host = std::make_shared<host::hostState>(a.clock);
  a.status = std::make_shared<status::statusSampler>();
  a.updates = std::make_shared<updates::updater>(a.cfg, a.log, http::systemHttpsClientOps(), a.clock);
  a.capture = std::make_shared<status::captureState>();
  return a;
}

// Every route of the table, plus paths the router answers itself.
const std::vector<std::pair<std::string, std::string>> kEveryRoute = {
    {"GET", "/v1/info"},
    {"POST", "/v1/pair"},
    {"POST", "/v1/unpair"},
    {"POST", "/v1/unpair-all"},
    {"POST", "/v1/debug/capture"},
    {"GET", "/v1/debug/capture/latest"},
    {"GET", "/v1/debug/displays"},
    {"GET", "/v1/debug/host"},
    {"GET", "/v1/debug/host-log"},
    {"GET", "/v1/debug/host-video-test"},
    {"POST", "/v1/display/mode"},
    {"GET", "/v1/debug/xinput"},
    {"POST", "/v1/debug/vdd-logging"},
    {"GET", "/v1/debug/vdd-log"},
    {"GET", "/v1/updates"},
    {"POST", "/v1/update"},
    {"GET", "/v1/update/status"},
    {"POST", "/v1/settings"},
    {"GET", "/v1/diagnostics"},
    {"GET", "/v1/status"},
    {"POST", "/v1/power/restart"},
    {"POST", "/v1/power/shutdown"},
    {"GET", "/v1/user/clipboard"},
    {"POST", "/v1/user/"},
    {"GET", "/v1/user"},
    {"GET", "/v1/nothing"},
    {"DELETE", "/v1/info"},
    {"GET", "/"},
    {"GET", "/v1/../etc"},
};

http::Request makeRequest(const std::string& method, const std::string& target, const std::string& remote) {
  http::Request r;
  r.method = method;
  r.target = target;
  // Without a '?', find gives npos and substr takes the whole target. "/a?x=1" splits into the
  // path "/a" and the query "x=1".
  r.path = target.substr(0, target.find('?'));
  if (auto q = target.find('?'); q != std::string::npos) r.rawQuery = target.substr(q + 1);
  r.remoteAddr = remote;
  r.host = "10.77.0.1:47800";
  return r;
}

class API : public ::testing::Test {
 protected:
  // Declared before the agent, which is built with it; members are constructed in this order and
  // destroyed in reverse.
  memoryLog log;
  agent a{log, Config{}, agentOps{}};
  API() { withParts(a); }
};

TEST_F(API, GuardTurnsAwayEveryoneOffTheLinkOnEveryPath) {
  auto h = agentRoutes(a);
  for (std::string remote : {"192.168.1.20:50000", "10.77.1.2:1", "[fe80::1]:50000", "[::1]:1", "[2001:db8::2]:443",
                             "[::ffff:192.168.1.20]:5", "garbage", "10.77.0.2", "", ":80", "[10.77.0.2]x",
                             "10.77.0.1:50000", "[::ffff:10.77.0.1]:1", "[::ffff:a4d:1]:2"}) {
    for (const auto& [method, path] : kEveryRoute) {
      SCOPED_TRACE(remote + " " + method + " " + path);
      auto r = makeRequest(method, path, remote);
      responseRecorder w;
      h(w, r);
      EXPECT_EQ(w.status, 403);
      EXPECT_EQ(w.sentHeader.get("Connection"), "close");
      EXPECT_EQ(w.sentHeader.get("Content-Type"), "application/json");
      EXPECT_EQ(w.body, "{\"error\":\"not on the box link\"}\n");
    }
  }
}

// The server serves these callers even when its connections are all taken.
TEST_F(API, CallersOnTheLinkAreTheOnesAlwaysServed) {
  struct row {
    std::string remote;
    bool onLink;
  };
  for (const row& tc : {row{"10.77.0.2:50000", true}, row{"[::ffff:10.77.0.2]:1", true}, row{"10.77.1.2:1", false},
                        row{"192.168.1.20:5", false}, row{"[::1]:1", false}, row{"10.77.0.2", false}, row{"", false},
                        // The box's own address: a program on the box, not the Mac.
                        row{"10.77.0.1:47801", false}, row{"[::ffff:10.77.0.1]:1", false}}) {
    SCOPED_TRACE(tc.remote);
    EXPECT_EQ(callerOnLink(Config{}, tc.remote), tc.onLink);
  }
}

TEST_F(API, GuardLetsTheLinkThrough) {
  // Only routes whose answer does not act on the box: the router's own replies and the proxy without a helper.
  struct row {
    std::string method, path;
    int status;
  };
  auto h = agentRoutes(a);
  // The last entry is the mapped address in hexadecimal: a4d is 0x0a and 0x4d, or 10 and 77, and
  // the final 2 stands for 0 and 2. It must be judged like the dotted form before it.
  for (std::string remote : {"10.77.0.2:50000", "10.77.0.200:1", "[::ffff:10.77.0.2]:50000", "[::ffff:a4d:2]:7"}) {
    // None of these expects 403, so each one shows that the request got past the guard: an unknown
    // path, a wrong method, a missing final slash, a proxy without a helper and a doubled slash.
    for (const row& tc : {row{"GET", "/v1/nothing", 404}, row{"DELETE", "/v1/status", 405}, row{"GET", "/v1/user", 301},
                          row{"GET", "/v1/user/clipboard", 503}, row{"GET", "/v1//status", 301}}) {
      SCOPED_TRACE(remote + " " + tc.method + " " + tc.path);
      auto r = makeRequest(tc.method, tc.path, remote);
      responseRecorder w;
      h(w, r);
      EXPECT_EQ(w.status, tc.status);
    }
  }
}

// A web page in the Mac's browser: a name of its own for the box (DNS rebinding) or an Origin.
TEST_F(API, GuardRefusesOtherHostNamesAndWebPagesBeforeRouting) {
  auto h = agentRoutes(a);
  const std::string wrongHost = "{\"error\":\"the request does not name the box's address\"}\n";
  const std::string webPage = "{\"error\":\"requests from web pages are not served\"}\n";
  struct row {
    std::string host, origin;  // origin "-": none sent
    std::string body;          // empty: passed on to the router
  };
  for (const row& tc : {row{"10.77.0.1:47800", "-", ""}, row{"10.77.0.1", "-", ""},
                        row{"attacker.example", "-", wrongHost}, row{"attacker.example:47800", "-", wrongHost},
                        row{"10.77.0.1:", "-", wrongHost}, row{"10.77.0.1:47800x", "-", wrongHost},
                        row{"10.77.0.1.nip.io:47800", "-", wrongHost}, row{"10.77.0.10:47800", "-", wrongHost},
                        row{"10.77.0.2:47800", "-", wrongHost}, row{"", "-", wrongHost},
                        row{"[::ffff:10.77.0.1]:47800", "-", wrongHost},
                        row{"10.77.0.1:47800", "http://attacker.example", webPage},
                        row{"10.77.0.1:47800", "null", webPage}, row{"10.77.0.1:47800", "", webPage}}) {
    // Paths the router itself answers (or the proxy without a helper): nothing acts on the box.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/v1/nothing"}, {"DELETE", "/v1/info"}, {"GET", "/v1/user"}, {"GET", "/v1/user/clipboard"}}) {
      SCOPED_TRACE(tc.host + " origin " + tc.origin + " " + method + " " + path);
      auto r = makeRequest(method, path, "10.77.0.2:50000");
      r.host = tc.host;
      if (tc.origin != "-") r.header.set("Origin", tc.origin);
      responseRecorder w;
      h(w, r);
      if (tc.body.empty()) {
        EXPECT_NE(w.status, 403);
        continue;
      }
      EXPECT_EQ(w.status, 403);
      EXPECT_EQ(w.sentHeader.get("Connection"), "close");
      EXPECT_EQ(w.sentHeader.get("Content-Type"), "application/json");
      EXPECT_EQ(w.body, tc.body);
    }
  }
  // The address is the one configured.
  Config other;
  other.BoxIP = "192.168.50.1";
  EXPECT_TRUE(hostIsTheBox(other, "192.168.50.1:47800"));
  EXPECT_FALSE(hostIsTheBox(other, "10.77.0.1:47800"));
}

TEST_F(API, RouterRepliesBehindTheGuard) {
  auto h = agentRoutes(a);
  struct row {
    std::string method, path;
    int status;
    std::string header, value;
  };
  // A 405 must list the methods that do work, and a route registered for GET answers HEAD as well.
  // The same method and path pairs from off the link would only see the guard's 403.
  for (const row& tc : {row{"DELETE", "/v1/status", 405, "Allow", "GET, HEAD"},
                        row{"GET", "/v1/pair", 405, "Allow", "POST"},
                        row{"GET", "/v1/power/restart", 405, "Allow", "POST"},
                        row{"GET", "/v1/user", 301, "Location", "/v1/user/"},
                        row{"GET", "/v1/nothing", 404, "Content-Type", "text/plain; charset=utf-8"}}) {
    SCOPED_TRACE(tc.method + " " + tc.path);
    auto r = makeRequest(tc.method, tc.path, "10.77.0.2:1234");
    responseRecorder w;
    h(w, r);
    EXPECT_EQ(w.status, tc.status);
    EXPECT_EQ(w.sentHeader.get(tc.header), tc.value);
    if (tc.status == 404) {
      EXPECT_EQ(w.body, "404 page not found\n");
    }
  }
}

TEST_F(API, SharingStatusFollowsThePublishedHelper) {
  // A fresh slot holds no helper, which is the state before anyone signs in, so the sharing status
  // must carry the reason shown to the user.
  EXPECT_FALSE(a.helper.get().available);
  EXPECT_EQ(json::encode(sharingStatus(a.helper)),
            "{\"available\":false,\"reason\":\"Sign in to Windows on the box to share files, links and the "
            "clipboard.\"}");
  a.helper.set(50123, "secret");
  auto t = a.helper.get();
  EXPECT_EQ(t.port, 50123);
  EXPECT_EQ(t.token, "secret");
  EXPECT_TRUE(t.available);
  EXPECT_EQ(json::encode(sharingStatus(a.helper)), "{\"available\":true}");
  // Port 0 with an empty token withdraws the helper, and the slot must stop reporting it as
  // available.
  a.helper.set(0, "");
  EXPECT_FALSE(a.helper.get().available);
}

// Between a helper's crash and its restart the user is still signed in: sharing is restarting.
TEST_F(API, WhileAHelperRestartsTheMacHearsSoNotSignIn) {
  auto h = agentRoutes(a);
  const std::string restarting = "Sharing on the box is restarting; try again in a few seconds.";
  struct row {
    bool signedIn;
    std::string proxyError, reason;
  };
  for (const row& tc : {row{true, restarting, restarting},
                        row{false, "Sign in to Windows on the box to use sharing.",
                            "Sign in to Windows on the box to share files, links and the clipboard."}}) {
    SCOPED_TRACE(tc.signedIn);
    a.helper.set(0, "");
    a.helper.setUserSignedIn(tc.signedIn);
    EXPECT_EQ(json::encode(sharingStatus(a.helper)), "{\"available\":false,\"reason\":\"" + tc.reason + "\"}");
    auto r = makeRequest("GET", "/v1/user/clipboard", "10.77.0.2:1");
    responseRecorder w;
    h(w, r);
    EXPECT_EQ(w.status, 503);
    EXPECT_EQ(w.body, "{\"error\":\"" + tc.proxyError + "\"}\n");
    a.helper.set(50123, "t");
    EXPECT_EQ(json::encode(sharingStatus(a.helper)), "{\"available\":true}");
  }
}

// One request as the helper received it, after the proxy's changes.
struct seen {
  std::string method, target, host, token, body;
};

// The box on 127.0.0.2 in a link of all loopback, so that a client on 127.0.0.1 is the Mac.
constexpr const char* kLoopbackBox = "127.0.0.2";

Config loopbackLink() {
  Config c;
  c.BoxIP = kLoopbackBox;
  c.PrefixLen = 8;
  return c;
}

// The agent's routes served on the loopback box address.
struct boxFront {
  explicit boxFront(http::Handler h) : srv(std::move(h), {}) {
    auto p = srv.listen(kLoopbackBox, 0);
    if (!p) throw std::runtime_error(p.error().text());
    port = *p;
    done = std::async(std::launch::async, [this, ctx = ctx] { return srv.serve(ctx); });
  }
  ~boxFront() {
    cancel();
    if (done.valid()) (void)done.get();
  }
  std::string url(const std::string& path) const {
    return std::string("http://") + kLoopbackBox + ":" + std::to_string(port) + path;
  }
  http::Server srv;
  std::pair<Context, CancelFunc> cc = withCancel(Context::background());
  Context ctx = cc.first;
  CancelFunc cancel = cc.second;
  std::future<Status> done;
  uint16_t port = 0;
};

class APIOverLoopback : public ::testing::Test {
 protected:
  memoryLog log;
  agent a{log, loopbackLink(), agentOps{}};
  boxFront front{agentRoutes(withParts(a))};
};

TEST_F(APIOverLoopback, UserProxyRewritesForTheHelper) {
  std::mutex mu;
  std::vector<seen> got;
  testServer helper([&](http::ResponseWriter& w, http::Request& r) {
    std::lock_guard lock(mu);
    got.push_back({r.method, r.target, r.host, r.header.get("X-Ombrix-Token"), r.readBody(1 << 20).value_or("?")});
    w.header().set("X-Helper", "1");
    w.writeHeader(204);
  });
  a.helper.set(helper.port, "the-helper-token");
  http::Header macSent;
  macSent.set("X-Ombrix-Token", "what-the-mac-sent");
  struct row {
    std::string method, path, body, wantTarget;
  };
  for (const row& tc : {row{"POST", "/v1/user/clipboard?x=1", "text", "/clipboard?x=1"},
                        row{"GET", "/v1/user/status", "", "/status"},
                        row{"PUT", "/v1/user/drop/d%201/file?path=a%20b.txt", "data", "/drop/d%201/file?path=a%20b.txt"}}) {
    SCOPED_TRACE(tc.path);
    auto r = http::request(Context::background(), tc.method, front.url(tc.path), tc.body, macSent);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->header.get("X-Helper"), "1");
    std::lock_guard lock(mu);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().method, tc.method);
    EXPECT_EQ(got.back().target, tc.wantTarget);
    EXPECT_EQ(got.back().host, "127.0.0.1:" + std::to_string(helper.port));
    EXPECT_EQ(got.back().token, "the-helper-token");
    EXPECT_EQ(got.back().body, tc.body);
  }
}

// Only the helper routes the Mac calls pass; queueing a box file for download does not.
TEST_F(APIOverLoopback, OnlyTheMacsHelperRoutesAreForwarded) {
  std::mutex mu;
  std::vector<std::string> got;
  testServer helper([&](http::ResponseWriter& w, http::Request& r) {
    std::lock_guard lock(mu);
    got.push_back(r.method + " " + r.target);
    w.writeHeader(200);
  });
  a.helper.set(helper.port, "t");
  struct row {
    std::string method, path;
    bool forwarded;
  };
  for (const row& tc : {
           row{"GET", "/v1/user/status", true},
           row{"HEAD", "/v1/user/status", true},
           row{"POST", "/v1/user/drop", true},
           row{"PUT", "/v1/user/drop/d1/file?path=a.txt", true},
           row{"GET", "/v1/user/drop/d1/file?path=a.txt", true},
           row{"POST", "/v1/user/drop/d1/dir?path=x", true},
           row{"POST", "/v1/user/drop/d1/finish", true},
           row{"POST", "/v1/user/open-url", true},
           row{"GET", "/v1/user/clipboard", true},
           row{"POST", "/v1/user/clipboard", true},
           row{"GET", "/v1/user/outbox", true},
           row{"GET", "/v1/user/outbox/o2/file?path=a.txt", true},
           row{"POST", "/v1/user/outbox/o2/done", true},
           row{"GET", "/v1/user/cursor", true},
           row{"GET", "/v1/user/xinput", true},
           row{"POST", "/v1/user/wallpaper/refresh", true},
           row{"GET", "/v1/user/wallpaper", true},
           row{"POST", "/v1/user/outbox", false},
           row{"GET", "/v1/user/", false},
           row{"DELETE", "/v1/user/status", false},
           row{"PUT", "/v1/user/clipboard", false},
           row{"POST", "/v1/user/files/a.txt", false},
           row{"GET", "/v1/user/drop/d1", false},
           row{"GET", "/v1/user/drop/d1/file/x", false},
           row{"POST", "/v1/user/outbox/o1/file", false},
           row{"GET", "/v1/user/status/", false},
           row{"GET", "/v1/user/outbox/%2E%2E/file", false},
           row{"PUT", "/v1/user/drop/%2E/file", false},
       }) {
    SCOPED_TRACE(tc.method + " " + tc.path);
    {
      std::lock_guard lock(mu);
      got.clear();
    }
    auto r = http::request(Context::background(), tc.method, front.url(tc.path), tc.method == "POST" ? "{}" : "");
    ASSERT_TRUE(r) << r.error().text();
    std::lock_guard lock(mu);
    if (tc.forwarded) {
      EXPECT_EQ(r->status, 200);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], tc.method + " " + tc.path.substr(std::string("/v1/user").size()));
    } else {
      EXPECT_EQ(r->status, 404);
      EXPECT_EQ(r->header.get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r->body, "404 page not found\n");
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(APIOverLoopback, NoHelperGives503AndAGoneHelper502WithTheCause) {
  auto r = http::request(Context::background(), "GET", front.url("/v1/user/clipboard"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->header.get("Content-Type"), "application/json");
  EXPECT_EQ(r->body, "{\"error\":\"Sign in to Windows on the box to use sharing.\"}\n");

  uint16_t gone;
  {
    testServer s([](http::ResponseWriter&, http::Request&) {});
    // The server ends with this block, which leaves a port number where nobody listens.
    gone = s.port;
  }
  a.helper.set(gone, "t");
  r = http::request(Context::background(), "POST", front.url("/v1/user/clipboard"), "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  auto body = json::parseObject(r->body);
  ASSERT_TRUE(body) << r->body;
  // Only the start of the message is compared; what follows "connect" is left open.
  std::string msg = std::string((*body)["error"].as_string());
  std::string want = "the Ombrix Helper on the box did not answer: dial tcp 127.0.0.1:" + std::to_string(gone) + ": connect";
  EXPECT_TRUE(msg.starts_with(want)) << msg;
}

TEST(ServeAPI, ListensOnTheBoxAddressAndStopsWithItsContext) {
  // The helper's server first, so the port released for the agent below cannot be handed to it.
  Event entered, release;
  testServer helper([&](http::ResponseWriter& w, http::Request&) {
    entered.set();
    release.waitFor(20s);
    (void)w.write("late");
  });
  // A free port on loopback, released for the agent.
  uint16_t port;
  {
    testServer probe([](http::ResponseWriter&, http::Request&) {});
    port = probe.port;
  }
  memoryLog log;
  Config c = loopbackLink();
  c.APIPort = port;
  agent a(log, c, agentOps{});
  withParts(a);
  a.helper.set(helper.port, "t");

  auto [ctx, cancel] = withCancel(Context::background());
  auto served = std::async(std::launch::async, [&a, ctx = ctx] { return serveAgentAPI(a, ctx); });
  std::string base = std::string("http://") + kLoopbackBox + ":" + std::to_string(port);
  std::optional<http::clientResponse> first;
  for (int i = 0; i < 100 && !first; ++i) {
    auto r = http::request(Context::background(), "GET", base + "/v1/nothing");
    if (r) first = *r;
    else std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 404);
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("api: listening on ") + kLoopbackBox + ":" + std::to_string(port)),
            lines.end());

  // A second listener on the same address fails with the address in the error.
  agent other(log, c, agentOps{});
  auto busy = serveAgentAPI(withParts(other), Context::background());
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().text().starts_with(std::string("listen tcp ") + kLoopbackBox + ":" + std::to_string(port) + ": bind: "))
      << busy.error().text();

  // A request still running when the context ends does not hold serveAPI up beyond its 2 s deadline.
  auto slow = std::async(std::launch::async, [&] { return http::request(Context::background(), "GET", base + "/v1/user/status"); });
  ASSERT_TRUE(entered.waitFor(5s));
  cancel();
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(served.get());
  release.set();
  auto s = slow.get();
  EXPECT_FALSE(s && s->body == "late");
}

// A caller off the link is answered from its address: the 403 comes as soon as its request line is
// in, while its header is still unfinished, and the Mac is served as before.
TEST(ServeAPI, CallersOffTheLinkAreAnsweredBeforeTheirHeader) {
  uint16_t port;
  {
    testServer probe([](http::ResponseWriter&, http::Request&) {});
    port = probe.port;
  }
  memoryLog log;
  Config c;
  c.BoxIP = "127.0.0.1";
  c.PrefixLen = 24;  // 127.0.0.2 is on the link, 127.0.1.5 is not
  c.APIPort = port;
  agent a(log, c, agentOps{});
  withParts(a);
  auto [ctx, cancel] = withCancel(Context::background());
  auto served = std::async(std::launch::async, [&a, ctx = ctx] { return serveAgentAPI(a, ctx); });
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    testsupport::rawConn probe(port, "127.0.0.2");
    up = probe.connected;
    if (!up) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(up);
  testsupport::rawConn off(port, "127.0.1.5");
  ASSERT_TRUE(off.send("GET /v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Unfinished: "));
  EXPECT_TRUE(off.waitClosed(10s));
  EXPECT_TRUE(off.data().starts_with("HTTP/1.1 403 Forbidden\r\n")) << off.data();
  EXPECT_TRUE(off.data().ends_with("\r\n\r\n{\"error\":\"not on the box link\"}\n")) << off.data();
  testsupport::rawConn mac(port, "127.0.0.2");
  ASSERT_TRUE(mac.send("GET /v1/nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
  EXPECT_TRUE(mac.readUntil("\r\n\r\n").starts_with("HTTP/1.1 404")) << mac.data();
  cancel();
  EXPECT_TRUE(served.get());
}

}  // namespace
}  // namespace ombrix::api
