#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "http/server_fixture.h"

namespace ombrix::http {
namespace {

using namespace std::chrono_literals;
using testsupport::rawConn;

// Clients end their connections in every phase (before a header, mid-header, mid-body, during a
// handler, idle, by reset) while the server shuts down, and the server is destroyed the moment
// serve returns. Run under ASan and TSan, this shows that nothing of the server is touched after
// serve has returned: connections that end later reach only what they share.
// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(ServerShutdown, ConnectionsEndingWhileTheServerGoesTouchNothingOfIt) {
  constexpr int kRounds = 12;
  constexpr int kClients = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    serverOptions o;
    o.shutdownTimeout = std::chrono::milliseconds(20 + 10 * (round % 3));
    o.maxConnections = 8;  // the cap is reached: slots are taken over, new connections wait
    o.idleTimeout = 30ms;
    auto srv = std::make_unique<Server>(
        [](ResponseWriter& w, Request& r) {
          if (r.path == "/slow") (void)r.ctx.sleepFor(15ms);
          if (r.path == "/body") (void)r.readBody(1 << 20);
          (void)w.write("ok " + r.path);
        },
        o);
    auto port = srv->listen("127.0.0.1", 0);
    ASSERT_TRUE(port) << port.error().text();
    auto [ctx, cancel] = withCancel(Context::background());
    std::thread serving([&srv, ctx = ctx] { EXPECT_TRUE(srv->serve(ctx)); });

    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k) {
      clients.emplace_back([&, k] {
        for (int i = 0; i < 400 && !stop; ++i) {
          rawConn c(*port);
          if (!c.connected) continue;
          switch ((i + k) % 6) {
            case 0:
              break;  // nothing sent
            case 1:
              (void)c.send("GET /half HTTP/1.1\r\nHo");
              break;
            case 2:
              (void)c.send("POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'b'));
              break;
            case 3:
              (void)c.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
              break;
            case 4:
              (void)c.send("GET /kept HTTP/1.1\r\nHost: x\r\n\r\n");
              c.readUntil("ok /kept", 20ms);
              break;
            default:
              (void)c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n");
              c.readUntil("ok /a", 5ms);
              c.resetOnClose();
              break;
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * round));
    cancel();
    serving.join();
    srv.reset();  // gone while the clients still open and end connections
    std::this_thread::sleep_for(20ms);
    stop = true;
    for (auto& t : clients) t.join();
  }
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace ombrix::http
