// Pieces for the proxy benchmark (bench/http_proxy.sh), all on loopback:
//   bench_http_proxy upstream PORT        a helper stand-in: uploads are counted and dropped,
//                                         a GET with ?bytes=N streams N bytes
//   bench_http_proxy agent PORT HELPER    the agent's Box API on 127.0.0.2:PORT (so that a client on
//                                         127.0.0.1 is not the box itself), the helper at HELPER
//   bench_http_proxy put IP PORT PATH FILE REPLY
//                                         a client that uploads FILE with sendfile (Linux), so that
//                                         the client costs little next to the proxy; the reply's
//                                         body goes to REPLY, curl's "-w %{speed_upload}" figures
//                                         ("speed-up 0 0 seconds") to stdout
// The servers run until stdin closes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#endif

#include "core/new_agent.h"
#include "http/server.h"

using namespace ombrix;

namespace {

class stderrLog : public Logger {
 public:
  // The precision argument carries the length, because a string_view need not end in a null byte.
  void writeLine(std::string_view m) override { std::fprintf(stderr, "%.*s\n", static_cast<int>(m.size()), m.data()); }
};

// Reads on a detached thread so that the caller can go straight on to serving. The lines
// themselves are discarded; end of input or a failed read ends the loop and cancels. The lambda
// holds its own copy of cancel, since the thread can outlive this call.
void untilStdinCloses(CancelFunc cancel) {
  std::thread([cancel] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    cancel();
  }).detach();
}

int upstream(uint16_t port) {
  http::Server srv(
      [](http::ResponseWriter& w, http::Request& r) {
        if (r.method == "GET") {
          // Text that is not a number becomes 0, which gives a Content-Length of 0 and no body.
          long long n = std::atoll(r.queryValue("bytes").c_str());
          w.header().set("Content-Length", std::to_string(n));
          std::string block(64 << 10, 'd');
          while (n > 0) {
            // The last piece may be short: bytes=100000 goes out as 65536 and then 34464 bytes, so
            // the body matches the declared length exactly.
            size_t k = static_cast<size_t>(std::min<long long>(n, static_cast<long long>(block.size())));
            if (!w.write(std::string_view(block.data(), k))) return;
            n -= static_cast<long long>(k);
          }
          return;
        }
        std::vector<char> buf(64 << 10);
        long long total = 0;
        for (;;) {
          auto n = r.body->read(buf.data(), buf.size());
          // A read error ends the count just as the end of the body does, so the reply gives the
          // bytes that arrived until then.
          if (!n || *n == 0) break;
          total += static_cast<long long>(*n);
        }
        (void)w.write("received " + std::to_string(total) + "\n");
      },
      {});
  auto p = srv.listen("127.0.0.1", port);
  if (!p) {
    std::fprintf(stderr, "%s\n", p.error().text().c_str());
    return 1;
  }
  // Reached only once the port is bound; a failed listen has already returned 1 without starting
  // the stdin thread.
  auto [ctx, cancel] = withCancel(Context::background());
  untilStdinCloses(cancel);
  return srv.serve(ctx) ? 0 : 1;
}

int agentAPI(uint16_t port, int helper) {
  stderrLog log;
  Config c;
  c.BoxIP = "127.0.0.2";
  c.PrefixLen = 8;
  c.APIPort = port;
  auto a = core::newAgent(log, c);  // only its API is served
  a->helper().set(helper, "bench-token");
  auto [ctx, cancel] = withCancel(Context::background());
  untilStdinCloses(cancel);
  auto st = core::serveAgentAPI(*a, ctx);
  if (!st) std::fprintf(stderr, "%s\n", st.error().text().c_str());
  return st ? 0 : 1;
}

#ifdef __linux__
int put(const char* ip, int port, const std::string& path, const char* file, const char* replyPath) {
  int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(file);
    return 1;
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  auto t0 = std::chrono::steady_clock::now();
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    return 1;
  }
  std::string head = "PUT " + path + " HTTP/1.1\r\nHost: " + ip + ":" + std::to_string(port) +
                     "\r\nContent-Length: " + std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
  if (::send(s, head.data(), head.size(), MSG_MORE) != static_cast<ssize_t>(head.size())) return 1;
  off_t off = 0;
  while (off < st.st_size) {
    ssize_t n = ::sendfile(s, fd, &off, static_cast<size_t>(st.st_size - off));
    if (n <= 0) {
      std::perror("sendfile");
      return 1;
    }
  }
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::close(s);
  ::close(fd);
  auto body = reply.find("\r\n\r\n");
  std::ofstream(replyPath) << (body == std::string::npos ? reply : reply.substr(body + 4));
  std::printf("%.0f 0 0 %.6f\n", static_cast<double>(st.st_size) / sec, sec);
  return reply.rfind("HTTP/1.1 200", 0) == 0 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "upstream" && argc == 3) return upstream(static_cast<uint16_t>(std::atoi(argv[2])));
  if (mode == "agent" && argc == 4) return agentAPI(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
#ifdef __linux__
  if (mode == "put" && argc == 7) return put(argv[2], std::atoi(argv[3]), argv[4], argv[5], argv[6]);
#endif
  std::fprintf(stderr, "usage: bench_http_proxy upstream PORT | agent PORT HELPERPORT | put IP PORT PATH FILE REPLY\n");
  return 2;
}
