// A reply writer that keeps what a handler wrote, a fixed request body and a request around it: for
// calling handlers directly, without a socket.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "http/handler.h"

namespace ombrix::testsupport {

class responseRecorder : public http::ResponseWriter {
 public:
  http::Header& header() override { return h; }
  void writeHeader(int s) override {
    if (sent) return;
    sent = true;
    status = s;
    sentHeader = h;
  }
  Status write(std::string_view data) override {
    writeHeader(200);
    body.append(data);
    return ok();
  }
  Status flush() override {
    writeHeader(200);
    ++flushes;
    return ok();
  }
  bool headerSent() const override { return sent; }
  void abort() override { aborted = true; }

  http::Header h;
  http::Header sentHeader;  // the header as it was when the status went out
  int status = 0;
  bool sent = false;
  bool aborted = false;
  int flushes = 0;
  std::string body;
};

class stringBody : public http::BodyReader {
 public:
  explicit stringBody(std::string s) : s_(std::move(s)) {}
  Result<size_t> read(char* buf, size_t n) override {
    size_t k = std::min(n, s_.size() - pos_);
    std::copy_n(s_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  void noteTooLarge() override { tooLarge = true; }
  bool tooLarge = false;

 private:
  std::string s_;
  size_t pos_ = 0;
};

// A request as the router hands it over, from the Mac's side of the cable.
struct fakeRequest {
  explicit fakeRequest(std::string method, std::string body = "", std::string rawQuery = "")
      : reader(std::move(body)) {
    req.method = std::move(method);
    req.rawQuery = std::move(rawQuery);
    req.remoteAddr = "10.77.0.2:51234";
    req.body = &reader;
  }
  stringBody reader;
  http::Request req;
};

}  // namespace ombrix::testsupport
