/*
 * Runs serveDHCP on its own thread against an in-memory socket and checks what it sends, logs and
 * returns. The test queues datagrams in fakeConn, the server takes them through ReadFrom and
 * answers through WriteTo, and one mutex guards the queue and the recorded writes. The usual order
 * is start, push, settle, stop, then the checks: settle waits until the pushed datagrams were
 * handled, and stop joins the thread before its results are read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "dhcp_wire.h"
#include "link/dhcp.h"
#include "support/log.h"

namespace ombrix::link {
namespace {

using namespace std::chrono_literals;
using testing::clientMessage;
using testing::ipOption;
using testing::msgType;

struct sent {
  std::vector<uint8_t> bytes;
  IPv4 to;
  uint16_t port;
};

// A socket fed by the test: reads block until a datagram is queued or the socket is closed.
class fakeConn : public dhcpConn {
 public:
  // An ifIndex of -1 says the arrival interface is unknown. With err set, the read fails and the
  // bytes are not used.
  struct item {
    std::vector<uint8_t> bytes;
    int64_t ifIndex;
    std::optional<Error> err;
    bool truncated = false;
  };

  void push(std::vector<uint8_t> bytes, int64_t ifIndex, bool truncated = false) {
    std::lock_guard lock(mu);
    queue.push_back({std::move(bytes), ifIndex, std::nullopt, truncated});
    // The server's read and the test's drained call wait on the same cv, so notify_one could wake
    // the wrong one.
    cv.notify_all();
  }
  void pushError(std::string text) {
    std::lock_guard lock(mu);
    queue.push_back({{}, -1, Error(std::move(text)), false});
    cv.notify_all();
  }

  void Close() override {
    std::lock_guard lock(mu);
    ++closes;
    closed = true;
    cv.notify_all();
  }
  Result<platform::datagramInfo> ReadFrom(std::span<uint8_t> buffer) override {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed || !queue.empty(); });
    // Closing wins over queued data, so datagrams still waiting are lost; tests that count on them
    // settle before they stop.
    if (closed) return fail("use of closed network connection");
    auto it = std::move(queue.front());
    queue.pop_front();
    ++reads;
    cv.notify_all();
    // The item is already off the queue, so a queued error is returned once.
    if (it.err) return fail(*it.err);
    // Copies what fits. The truncated flag comes from the item and not from this size, so a short,
    // well-formed message can pose as an oversize one.
    size_t n = std::min(buffer.size(), it.bytes.size());
    std::copy_n(it.bytes.begin(), n, buffer.begin());
    return platform::datagramInfo{n, it.ifIndex, it.truncated};
  }
  Status WriteTo(std::span<const uint8_t> data, const IPv4& address, uint16_t port) override {
    std::lock_guard lock(mu);
    // Recorded before the failure check, so writes also holds the sends that failed.
    writes.push_back({{data.begin(), data.end()}, address, port});
    cv.notify_all();
    if (failWrites) return fail("sendto: network is unreachable");
    return ok();
  }

  // Waits (bounded) until every queued datagram has been taken and handled.
  bool drained() {
    // The queue is empty once the last item is taken, which is before that item is handled; settle
    // adds a marker for this reason. Returns false after 5 seconds.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return queue.empty(); });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<item> queue;
  std::vector<sent> writes;
  bool closed = false;
  bool failWrites = false;
  int closes = 0;
  int reads = 0;
};

constexpr uint32_t kIndex = 7;

// result, listenedBox and listenedIndex are written by the server thread without a lock, so read
// them after the join. A started run must be joined before it goes out of scope, since destroying
// a joinable std::thread ends the program.
struct serverRun {
  std::shared_ptr<fakeConn> conn = std::make_shared<fakeConn>();
  testsupport::memoryLog log;
  Config cfg;
  std::pair<Context, CancelFunc> ctx = withCancel(Context::background());
  std::optional<Status> result;
  std::string listenedBox;
  uint32_t listenedIndex = 0;
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      // An empty result means serveDHCP has not returned, which is different from returning an
      // error.
      result = serveDHCP(ctx.first, kIndex, log, cfg, [this](std::string_view box, uint32_t index) {
        listenedBox = box;
        listenedIndex = index;
        // The server owns the socket; the test keeps its own reference to the same fake.
        struct shared : dhcpConn {
          std::shared_ptr<fakeConn> c;
          void Close() override { c->Close(); }
          Result<platform::datagramInfo> ReadFrom(std::span<uint8_t> b) override { return c->ReadFrom(b); }
          Status WriteTo(std::span<const uint8_t> d, const IPv4& a, uint16_t p) override { return c->WriteTo(d, a, p); }
        };
        auto s = std::make_unique<shared>();
        s->c = conn;
        return Result<std::unique_ptr<dhcpConn>>(std::move(s));
      });
    });
  }
  // One task reads and handles in turn: once a marker queued last has been read, everything before it
  // has been handled.
  void settle() {
    conn->push({}, kIndex);  // an empty datagram parses as nothing
    ASSERT_TRUE(conn->drained());
  }
  void stop() {
    // Cancelling comes first: the server may be blocked in a read, and the join would then wait
    // forever.
    ctx.second();
    thread.join();
  }
};

TEST(ServeDHCP, AnswersOnItsInterfaceAndLogs) {
  serverRun run;
  run.start();
  run.conn->push(clientMessage({msgType(kDHCPDiscover)}), kIndex);
  run.conn->push(clientMessage({msgType(kDHCPDiscover)}), 99);  // another adapter
  run.conn->push(clientMessage({msgType(kDHCPDiscover)}), -1);  // arrival unknown: processed
  run.conn->push({1, 2, 3}, kIndex);                             // malformed: dropped silently
  run.conn->push(clientMessage({msgType(kDHCPRequest)}, IPv4{10, 77, 0, 2}), kIndex);  // renewing
  run.conn->push(clientMessage({msgType(kDHCPRelease)}), kIndex);
  run.conn->push(clientMessage({msgType(kDHCPRequest), ipOption(50, IPv4{10, 77, 0, 2}), ipOption(54, IPv4{1, 1, 1, 1})}),
                 kIndex);  // another server chosen
  run.conn->push(clientMessage({msgType(kDHCPRequest), ipOption(50, IPv4{192, 168, 1, 7})}), kIndex);
  run.settle();
  run.stop();

  ASSERT_TRUE(run.result.has_value());
  EXPECT_TRUE(run.result->has_value()) << run.result->error().text();
  EXPECT_EQ(run.listenedBox, "10.77.0.1");
  EXPECT_EQ(run.listenedIndex, kIndex);

  std::lock_guard lock(run.conn->mu);
  // Of the eight datagrams, four are answered: the DISCOVERs on index 7 and -1, the renewal and
  // the wrong address. The one from adapter 99, the malformed one, the RELEASE and the request for
  // another server send nothing.
  ASSERT_EQ(run.conn->writes.size(), 4u);
  EXPECT_EQ(run.conn->writes[0].to, (IPv4{255, 255, 255, 255}));
  EXPECT_EQ(run.conn->writes[1].to, (IPv4{255, 255, 255, 255}));
  EXPECT_EQ(run.conn->writes[2].to, (IPv4{10, 77, 0, 2}));
  for (const auto& w : run.conn->writes) {
    EXPECT_EQ(w.port, 68);
    EXPECT_EQ(w.bytes.size(), 300u);
  }
  EXPECT_EQ(run.conn->writes[3].to, (IPv4{255, 255, 255, 255}));
  // Offset 242 is the value of option 53: its code is at 240 and its length at 241.
  EXPECT_EQ(run.conn->writes[2].bytes[242], kDHCPAck);
  EXPECT_EQ(run.conn->writes[3].bytes[242], kDHCPNak);
  EXPECT_EQ(run.log.lines(), (std::vector<std::string>{
                                 "dhcp: serving 10.77.0.2 on 10.77.0.1",
                                 "dhcp: OFFER 10.77.0.2 to 02:ab:0c:00:11:fe",
                                 "dhcp: OFFER 10.77.0.2 to 02:ab:0c:00:11:fe",
                                 "dhcp: ACK 10.77.0.2 to 02:ab:0c:00:11:fe",
                                 "dhcp: client 02:ab:0c:00:11:fe sent release/decline",
                                 "dhcp: NAK 02:ab:0c:00:11:fe (asked for 192.168.1.7)",
                             }));
  EXPECT_GE(run.conn->closes, 1);
}

TEST(ServeDHCP, SendFailureIsLoggedAndServingGoesOn) {
  serverRun run;
  run.conn->failWrites = true;
  run.start();
  run.conn->push(clientMessage({msgType(kDHCPDiscover)}), kIndex);
  run.conn->push(clientMessage({msgType(kDHCPDiscover)}), kIndex);
  run.settle();
  run.stop();
  ASSERT_TRUE(run.result && run.result->has_value());
  auto lines = run.log.lines();
  // One serving line, then a note and a failure line for each of the two offers; the note is
  // logged before the failure.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "dhcp: send failed: sendto: network is unreachable");
  EXPECT_EQ(lines[4], "dhcp: send failed: sendto: network is unreachable");
}

TEST(ServeDHCP, CancellationClosesTheSocketAndReturnsNoError) {
  serverRun run;
  run.start();
  run.settle();  // the server is blocked in a read
  auto before = std::chrono::steady_clock::now();
  run.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_TRUE(run.result->has_value());
  std::lock_guard lock(run.conn->mu);
  EXPECT_TRUE(run.conn->closed);
}

// A peer on the cable can send a datagram larger than the buffer at any time: it is dropped like a
// malformed message, even when the bytes that fit would parse, and serving goes on.
TEST(ServeDHCP, OversizeDatagramIsDroppedAndServingGoesOn) {
  serverRun run;
  run.start();
  // The bytes are a complete DISCOVER, so the flag alone has to cause the drop.
  for (int i = 0; i < 3; ++i) run.conn->push(clientMessage({msgType(kDHCPDiscover)}), kIndex, /*truncated=*/true);
  run.conn->push(clientMessage({msgType(kDHCPDiscover)}), kIndex);
  run.settle();
  run.stop();
  ASSERT_TRUE(run.result && run.result->has_value());
  std::lock_guard lock(run.conn->mu);
  ASSERT_EQ(run.conn->writes.size(), 1u);
  EXPECT_EQ(run.conn->writes[0].bytes[242], kDHCPOffer);
  EXPECT_EQ(run.log.lines(), (std::vector<std::string>{
                                 "dhcp: serving 10.77.0.2 on 10.77.0.1",
                                 "dhcp: OFFER 10.77.0.2 to 02:ab:0c:00:11:fe",
                             }));
}

TEST(ServeDHCP, ReadFailureIsReturnedAndTheSocketClosed) {
  serverRun run;
  run.start();
  run.conn->pushError("wsarecvmsg: message too long");
  // Joined without cancelling: the read error by itself must end the server.
  run.thread.join();
  ASSERT_TRUE(run.result.has_value());
  ASSERT_FALSE(run.result->has_value());
  EXPECT_EQ(run.result->error().text(), "dhcp read: wsarecvmsg: message too long");
  EXPECT_TRUE(run.result->error().contains("wsarecvmsg: message too long"));
  std::lock_guard lock(run.conn->mu);
  EXPECT_TRUE(run.conn->closed);
  run.ctx.second();
}

TEST(ServeDHCP, ListenFailures) {
  testsupport::memoryLog log;
  auto ctx = Context::background();
  Config cfg;
  auto r = serveDHCP(ctx, kIndex, log, cfg, [](std::string_view, uint32_t) -> Result<std::unique_ptr<dhcpConn>> {
    return fail("bind: address already in use", 98);
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "dhcp listen: bind: address already in use");
  // The added prefix must not lose the error code.
  EXPECT_EQ(r.error().code(), 98);

  // No listener is passed here; the IPv6 address is refused under the same listen prefix.
  cfg.BoxIP = "fe80::1";
  auto v6 = serveDHCP(ctx, kIndex, log, cfg);
  ASSERT_FALSE(v6.has_value());
  EXPECT_EQ(v6.error().text(), "dhcp listen: dhcp: box address is not IPv4");
  // Neither failure logs anything, so the serving line must wait for a successful listen.
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace ombrix::link
