// The server's request reading under arbitrary bytes: one server on loopback for the whole run, each
// input sent on a fresh connection, which then ends its sending side. Whatever arrives, the process
// lives, a reply is a well-formed status line, and the server closes the connection.
//
// A large field is out of a mutator's reach, so the input has one expansion: the bytes FF FE k c
// stand for the byte c repeated k * 1024 times.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/task_group.h"
#include "http/server.h"

using namespace ombrix;

namespace {

uint16_t port = 0;

// The handlers cover the ways a body is met: read whole under a cap, left unread, streamed back.
void handle(http::ResponseWriter& w, http::Request& r) {
  if (r.path.starts_with("/read")) {
    auto b = r.readBody(1 << 20);
    w.writeHeader(b ? 200 : 413);
    (void)w.write(b ? std::to_string(b->size()) : b.error().text());
  } else if (r.path.starts_with("/stream")) {
    char buf[4096];
    for (;;) {
      auto n = r.body->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      if (!w.write(std::string_view(buf, *n)) || !w.flush()) break;
    }
  } else if (r.path.starts_with("/close")) {
    w.header().set("Connection", "close");
    w.writeHeader(403);
  } else {
    (void)w.write("seen " + r.method + " " + r.path);
  }
}

void startServer() {
  http::serverOptions o;
  o.readHeaderTimeout = std::chrono::seconds(1);
  o.shutdownTimeout = std::chrono::seconds(1);
  auto* srv = new http::Server(handle, o);  // lives as long as the process
  auto p = srv->listen("127.0.0.1", 0);
  if (!p) {
    std::fprintf(stderr, "listen: %s\n", p.error().text().c_str());
    std::abort();
  }
  port = *p;
  (void)processTasks().spawn([srv](const Context& ctx) { (void)srv->serve(ctx); });  // ends with the process
}

std::string expand(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i + 3 < size && data[i] == 0xff && data[i + 1] == 0xfe) {
      out.append(static_cast<size_t>(data[i + 2]) * 1024, static_cast<char>(data[i + 3]));
      i += 3;
      continue;
    }
    out.push_back(static_cast<char>(data[i]));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in = expand(data, size);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string reply;
  char buf[65536];
  size_t sent = 0;
  // Sending and reading in turns: a reply may come (and the server may stop reading) before all is sent.
  while (sent < in.size()) {
    ssize_t k = ::send(fd, in.data() + sent, in.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      sent += static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno != EAGAIN) break;
    ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) reply.append(buf, static_cast<size_t>(r));
    else if (r == 0) break;
    else usleep(100);
  }
  ::shutdown(fd, SHUT_WR);
  bool closed = false;
  for (;;) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r > 0) {
      reply.append(buf, static_cast<size_t>(r));
      continue;
    }
    closed = r == 0 || errno == ECONNRESET;
    break;
  }
  ::close(fd);
  if (!closed) {
    std::fprintf(stderr, "the server kept a half-closed connection open for 10 s\n");
    std::abort();
  }
  if (!reply.empty() && !reply.starts_with("HTTP/1.1 ")) {
    std::fprintf(stderr, "not a status line: %.80s\n", reply.c_str());
    std::abort();
  }
  return 0;
}
