// A host control API on loopback, scripted by the test.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "http/server.h"

namespace ombrix::testing {

// What the fake host was sent.
struct seenRequest {
  std::string method, target, body, contentType;
};

// The host's control API as the test scripts it, on 127.0.0.1 at a port of its own.
class fakeHost {
 public:
  struct reply {
    int status = 200;
    std::string body;
  };
  explicit fakeHost(std::function<reply(const seenRequest&)> answer) : answer_(std::move(answer)) {
    server_ = std::make_unique<http::Server>(
        [this](http::ResponseWriter& w, http::Request& r) {
          seenRequest s{r.method, r.target, r.readBody(1 << 20).value_or("<unreadable>"), r.header.get("Content-Type")};
          {
            std::lock_guard lock(mu_);
            seen_.push_back(s);
          }
          cv_.notify_all();
          reply rep = answer_(s);
          w.writeHeader(rep.status);
          (void)w.write(rep.body);
        },
        http::serverOptions{});
    auto port = server_->listen("127.0.0.1", 0);
    if (port) address = "127.0.0.1:" + std::to_string(*port);
    auto [ctx, cancel] = withCancel(Context::background());
    cancel_ = cancel;
    thread_ = std::thread([this, ctx] { (void)server_->serve(ctx); });
  }
  ~fakeHost() {
    cancel_();
    thread_.join();
  }
  std::vector<seenRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Waits (at most 10 s) until n requests have arrived.
  bool waitSeen(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
  }
  std::string address;

 private:
  std::function<reply(const seenRequest&)> answer_;
  std::unique_ptr<http::Server> server_;
  CancelFunc cancel_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<seenRequest> seen_;
};

// A loopback address where nothing listens.
inline constexpr const char* kNobodyListens = "127.0.0.1:1";

}  // namespace ombrix::testing
