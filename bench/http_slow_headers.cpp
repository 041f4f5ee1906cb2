// N connections send a request header one byte per second; meanwhile a normal request is made
// every half second. Prints when the server closed the slow ones and how long normal requests took.
//   bench_http_slow_headers IP PORT [N=200]
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using clk = std::chrono::steady_clock;

namespace {

// These are 81 bytes, so a connection that sends about 15 of them during the run is still inside
// the first line. The string has static storage, which keeps the one-byte buffers in sendNext
// valid while a write is pending.
const std::string kHeader = "GET /v1/status HTTP/1.1\r\nHost: 10.77.0.1:47800\r\nUser-Agent: slow-header-bench\r\n\r\n";

// State of one slow connection. Pending handlers hold a shared_ptr to it, so the socket, timer and
// read buffer outlive the operations that use them. Handlers run on the one thread inside run_for,
// so the fields need no lock.
struct slowConn {
  explicit slowConn(asio::io_context& ioc) : sock(ioc), timer(ioc) {}
  tcp::socket sock;
  asio::steady_timer timer;
  size_t sent = 0;
  char buf[512];
  clk::time_point opened;
  // Negative while the connection is open; sendNext and the final tally both test for that.
  double closedAfter = -1;  // seconds
  bool answered = false;
};

// Sends one byte, waits a second, then calls itself from the timer handler, so only one write is
// ever pending and the stack does not grow. The chain ends when the header is complete, the
// connection has closed, or a write or wait fails.
void sendNext(const std::shared_ptr<slowConn>& c) {
  if (c->closedAfter >= 0 || c->sent >= kHeader.size()) return;
  asio::async_write(c->sock, asio::buffer(kHeader.data() + c->sent, 1), [c](boost::system::error_code ec, size_t) {
    // Nothing is recorded here; the pending read in watchClose notes the time of the close.
    if (ec) return;
    ++c->sent;
    c->timer.expires_after(std::chrono::seconds(1));
    c->timer.async_wait([c](boost::system::error_code e) {
      if (!e) sendNext(c);
    });
  });
}

// Keeps a read pending beside the writes, because a close by the server shows up as a read that
// ends. Received data only sets answered, and reading goes on until the close.
void watchClose(const std::shared_ptr<slowConn>& c) {
  c->sock.async_read_some(asio::buffer(c->buf), [c](boost::system::error_code ec, size_t n) {
    if (!ec && n > 0) {
      c->answered = true;  // the server answered a header that was never completed in time
      watchClose(c);
      return;
    }
    c->closedAfter = std::chrono::duration<double>(clk::now() - c->opened).count();
    // Wakes the pending wait with an error, so no further byte is sent and the handler lets go of
    // its reference.
    c->timer.cancel();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_http_slow_headers IP PORT [N]\n");
    return 2;
  }
  std::string ip = argv[1];
  auto port = static_cast<uint16_t>(std::atoi(argv[2]));
  int n = argc > 3 ? std::atoi(argv[3]) : 200;
  asio::io_context ioc;
  std::vector<std::shared_ptr<slowConn>> conns;
  tcp::endpoint ep(asio::ip::make_address(ip), port);
  for (int i = 0; i < n; ++i) {
    auto c = std::make_shared<slowConn>(ioc);
    boost::system::error_code ec;
    c->sock.connect(ep, ec);
    if (ec) {
      std::fprintf(stderr, "connect %d: %s\n", i, ec.message().c_str());
      return 1;
    }
    // Taken before the first byte is started, so closedAfter includes the whole time the header
    // was under way. Handlers wait for run_for, so no connection gets past its first byte while
    // the others are still connecting.
    c->opened = clk::now();
    conns.push_back(c);
    sendNext(c);
    watchClose(c);
  }
  // Only this flag is shared while both threads run. The prober alone touches normal and
  // normalFailed until join, after which main may read them without a lock.
  std::atomic<bool> done{false};
  std::vector<double> normal;
  int normalFailed = 0;
  std::thread prober([&] {
    std::string url = "http://" + ip + ":" + std::to_string(port) + "/v1/status";
    while (!done) {
      auto t0 = clk::now();
      auto r = ombrix::http::request(ombrix::Context::background(), "GET", url);
      double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
      if (r && r->status == 200) normal.push_back(ms);
      else ++normalFailed;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // Bounded: every header would take about 85 s at one byte per second; stop after 15 s.
  ioc.run_for(std::chrono::seconds(15));
  // The prober sees this after its current request and half-second pause, so join can take a
  // little longer than the run itself.
  done = true;
  prober.join();

  std::vector<double> closed;
  int open = 0, answered = 0;
  for (const auto& c : conns) {
    if (c->closedAfter >= 0) closed.push_back(c->closedAfter);
    else ++open;
    if (c->answered) ++answered;
  }
  std::sort(closed.begin(), closed.end());
  std::sort(normal.begin(), normal.end());
  // Needs sorted input and rounds the index down: for 200 values, 0.5 gives index 99 and 1 gives
  // index 199. An empty list gives -1, which is then printed as the time.
  auto pct = [](const std::vector<double>& v, double p) { return v.empty() ? -1.0 : v[static_cast<size_t>(p * (v.size() - 1))]; };
  std::printf("slow connections: %d, closed by the server: %zu (after %.2f s min, %.2f s median, %.2f s max), still open: %d, answered: %d\n",
              n, closed.size(), pct(closed, 0), pct(closed, 0.5), pct(closed, 1), open, answered);
  std::printf("normal requests meanwhile: %zu ok, %d failed, latency %.1f ms median, %.1f ms max\n", normal.size(),
              normalFailed, pct(normal, 0.5), pct(normal, 1));
  return 0;
}
