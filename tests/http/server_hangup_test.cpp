#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/event.h"
#include "http/server_fixture.h"

namespace ombrix::http {
namespace {

using namespace std::chrono_literals;
using testsupport::rawConn;
using testsupport::testServer;

// A later request on a kept connection, after the server had no handler running for a while, is
// still watched; and only the connection that hung up has its request cancelled.
TEST(ServerHangup, LaterRequestOnAKeptConnectionIsWatchedAndOnlyItsOwn) {
  Event leaverIn, stayerIn, leaverCancelled;
  std::atomic<bool> stayerCancelled{false};
  testServer s([&](ResponseWriter& w, Request& r) {
    if (r.path == "/quick") {
      (void)w.write("ok");
      return;
    }
    bool leaver = r.path == "/leaver";
    (leaver ? leaverIn : stayerIn).set();
    if (!r.ctx.sleepFor(10s)) return;
    if (leaver) leaverCancelled.set();
    else stayerCancelled = true;
  });
  auto leaver = std::make_unique<rawConn>(s.port);
  ASSERT_TRUE(leaver->send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_NE(leaver->readUntil("\r\n\r\nok").find("\r\n\r\nok"), std::string::npos);
  std::this_thread::sleep_for(1s);  // no handler runs: the watch has gone to sleep

  rawConn stayer(s.port);
  ASSERT_TRUE(stayer.send("GET /stayer HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(stayerIn.waitFor(5s));
  ASSERT_TRUE(leaver->send("GET /leaver HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(leaverIn.waitFor(5s));
  EXPECT_FALSE(leaverCancelled.waitFor(300ms)) << "cancelled while the client was still there";
  leaver.reset();
  EXPECT_TRUE(leaverCancelled.waitFor(5s));
  EXPECT_FALSE(stayerCancelled);
}

}  // namespace
}  // namespace ombrix::http
