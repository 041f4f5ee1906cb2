// A server on 127.0.0.1 with a free port, served on its own thread, and a raw TCP peer for
// talking to it byte by byte. Every wait is bounded.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "http/server.h"
#include "support/log.h"

namespace ombrix::testsupport {

class testServer {
 public:
  explicit testServer(http::Handler h, http::serverOptions o = {}) {
    srv_ = std::make_unique<http::Server>(std::move(h), std::move(o));
    auto p = srv_->listen("127.0.0.1", 0);
    if (!p) throw std::runtime_error(p.error().text());
    port = *p;
    auto [ctx, cancel] = withCancel(Context::background());
    cancel_ = cancel;
    done_ = std::async(std::launch::async, [this, ctx = ctx] { return srv_->serve(ctx); });
  }
  ~testServer() { (void)stop(); }  // a test that cares calls stop() and checks it
  // Cancels serve and waits for it (bounded by the caller's test time-out).
  Status stop() {
    cancel_();
    if (!done_.valid()) return result_;
    result_ = done_.get();
    return result_;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  uint16_t port = 0;

 private:
  std::unique_ptr<http::Server> srv_;
  CancelFunc cancel_;
  std::future<Status> done_;
  Status result_;
};

// A raw client socket with read deadlines.
class rawConn {
 public:
  // from: the loopback address to connect from (the whole of 127.0.0.0/8 is loopback).
  explicit rawConn(uint16_t port, const char* from = nullptr) : sock_(ioc_) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    if (from) {
      sock_.open(asio::ip::tcp::v4(), ec);
      if (!ec) sock_.bind({asio::ip::make_address(from), 0}, ec);
    }
    if (!ec) sock_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    connected = !ec;
  }
  bool send(const std::string& s) {
    boost::system::error_code ec;
    boost::asio::write(sock_, boost::asio::buffer(s), ec);
    return !ec;
  }
  // Starts sending s; it goes out while this connection reads (readUntil, waitClosed).
  void sendWhileReading(std::string s) {
    outgoing_ = std::move(s);
    boost::asio::async_write(sock_, boost::asio::buffer(outgoing_), [](boost::system::error_code, size_t) {});
  }
  // Reads until `until` appears, the peer closes, or the time runs out; returns what arrived.
  std::string readUntil(const std::string& until, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (data_.find(until) == std::string::npos && !closed && std::chrono::steady_clock::now() < deadline)
      readSome(deadline);
    return data_;
  }
  // Waits for the peer to close (true) or the time to run out (false).
  bool waitClosed(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed && std::chrono::steady_clock::now() < deadline) readSome(deadline);
    return closed;
  }
  // Ends the client's sending side only: the server reads the end of the stream, the client still reads.
  void halfClose() {
    boost::system::error_code ec;
    sock_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  }
  // Makes the close a reset, as when the client's machine goes away.
  void resetOnClose() {
    boost::system::error_code ec;
    sock_.set_option(boost::asio::socket_base::linger(true, 0), ec);
  }
  std::string& data() { return data_; }
  bool connected = false;
  bool closed = false;

 private:
  void readSome(std::chrono::steady_clock::time_point deadline) {
    char buf[4096];
    bool done = false;
    sock_.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code ec, size_t n) {
      data_.append(buf, n);
      if (ec && ec != boost::asio::error::operation_aborted) closed = true;
      done = true;
    });
    ioc_.restart();
    while (!done && ioc_.run_one_until(deadline) > 0) {
    }
    if (!done) {
      sock_.cancel();
      ioc_.restart();
      ioc_.run();
    }
  }
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket sock_;
  std::string data_;
  std::string outgoing_;
};

}  // namespace ombrix::testsupport
