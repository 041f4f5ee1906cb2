// An HTTPS client that answers from a table, for the updater's decisions without a network.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/https_client.h"

namespace ombrix::testsupport {

// Converts from {status, body}, which keeps the tables in the tests short. The default constructor
// is needed as well: replies[url] creates an empty entry before it assigns.
struct fakeReply {
  fakeReply() = default;
  fakeReply(int s, std::string b, bool withLength = true) : status(s), body(std::move(b)), announceLength(withLength) {}
  int status = 200;
  std::string body;
  bool announceLength = true;
  // Must stay above zero, because the loop in get advances by it.
  size_t chunk = 64 * 1024;         // the sizes the transport hands over
  std::optional<std::string> cutAfterBody;  // a transport error after the body so far
};

class fakeHttps final {
 public:
  // Outlives the client when a test holds on to it. The mutex covers the table and the request
  // list; afterChunk is used without it, so set it before a request starts.
  struct state {
    std::mutex mu;
    std::map<std::string, fakeReply> replies;
    std::vector<std::pair<std::string, http::Header>> requests;
    std::function<void()> afterChunk;  // runs after each body chunk was taken
    void set(const std::string& url, fakeReply r) {
      std::lock_guard lock(mu);
      replies[url] = std::move(r);
    }
    void drop(const std::string& url) {
      std::lock_guard lock(mu);
      replies.erase(url);
    }
    size_t count() {
      std::lock_guard lock(mu);
      return requests.size();
    }
    size_t countOf(const std::string& url) {
      std::lock_guard lock(mu);
      size_t n = 0;
      for (const auto& r : requests) n += r.first == url;
      return n;
    }
  };
  explicit fakeHttps(std::shared_ptr<state> s) : s_(std::move(s)) {}

  // The client's operations, answering from the shared state.
  http::httpsClientOps ops() const {
    return {[s = s_](const Context& ctx, const std::string& url, const http::Header& header,
                     const http::httpsSink& sink) { return fakeHttps(s).get(ctx, url, header, sink); }};
  }

  Status get(const Context& ctx, const std::string& url, const http::Header& header,
             const http::httpsSink& sink) {
    fakeReply r;
    {
      std::lock_guard lock(s_->mu);
      s_->requests.emplace_back(url, header);
      auto it = s_->replies.find(url);
      if (it == s_->replies.end())
        return fail("Get \"" + url + "\": Could not resolve host: " + url.substr(8, url.find('/', 8) - 8));
      r = it->second;
    }
    if (ctx.cancelled()) return fail("Get \"" + url + "\": " + ctx.err().text());
    http::httpsResponseHead head;
    head.status = r.status;
    if (r.announceLength) head.contentLength = r.body.size();
    if (sink.onHead) {
      if (auto st = sink.onHead(head); !st) return st;
    }
    for (size_t pos = 0; pos < r.body.size(); pos += r.chunk) {
      if (sink.onBody) {
        if (auto st = sink.onBody(std::string_view(r.body).substr(pos, r.chunk)); !st) return st;
      }
      if (s_->afterChunk) s_->afterChunk();
    }
    if (r.cutAfterBody) return fail("Get \"" + url + "\": " + *r.cutAfterBody);
    return ok();
  }

 private:
  std::shared_ptr<state> s_;
};

}  // namespace ombrix::testsupport
