// The server waiting on its client's socket while a handler reads the body: a body that comes slowly,
// and a client that hangs up in the middle of it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/event.h"
#include "http/server_fixture.h"

namespace ombrix::http {
namespace {

using namespace std::chrono_literals;
using testsupport::rawConn;
using testsupport::testServer;

// What the handler's body read gave.
struct bodyRead {
  std::mutex mu;
  Event done;
  bool ok = false;
  std::string body;
  Handler handler() {
    return [this](ResponseWriter& w, Request& r) {
      auto got = r.readBody(1 << 20);
      {
        std::lock_guard lock(mu);
        ok = got.has_value();
        body = got.value_or("");
      }
      done.set();
      if (got) (void)w.write("got:" + *got);
    };
  }
};

TEST(ServerBodyWait, ABodyInPiecesWithPausesIsReadWhole) {
  bodyRead read;
  testServer s(read.handler());
  rawConn c(s.port);
  ASSERT_TRUE(c.connected);
  ASSERT_TRUE(c.send("POST /drop HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n012"));
  // Longer than the slices the server waits in: several waits run out before the rest comes.
  std::this_thread::sleep_for(350ms);
  ASSERT_TRUE(c.send("3456"));
  std::this_thread::sleep_for(350ms);
  ASSERT_TRUE(c.send("789"));
  EXPECT_NE(c.readUntil("got:0123456789").find("got:0123456789"), std::string::npos) << c.data();
  ASSERT_TRUE(read.done.waitFor(5s));
  std::lock_guard lock(read.mu);
  EXPECT_TRUE(read.ok);
}

TEST(ServerBodyWait, AClientGoneInTheMiddleOfTheBodyFailsTheRead) {
  enum class gone { closed, reset, halfClosed };
  for (gone how : {gone::closed, gone::reset, gone::halfClosed}) {
    SCOPED_TRACE(how == gone::reset ? "reset" : how == gone::closed ? "closed" : "half-closed");
    bodyRead read;
    testServer s(read.handler());
    {
      rawConn c(s.port);
      ASSERT_TRUE(c.connected);
      ASSERT_TRUE(c.send("PUT /drop/d1/file HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                         std::string(1000, 'a')));
      std::this_thread::sleep_for(150ms);  // the handler is waiting for the rest
      if (how == gone::reset) c.resetOnClose();
      if (how == gone::halfClosed) {
        // The end of the stream alone fails the read: the client is still there to read a reply.
        c.halfClose();
        ASSERT_TRUE(read.done.waitFor(10s));
      }
    }
    ASSERT_TRUE(read.done.waitFor(10s));
    std::lock_guard lock(read.mu);
    EXPECT_FALSE(read.ok) << "a body of " << read.body.size() << " bytes";
  }
}

}  // namespace
}  // namespace ombrix::http
