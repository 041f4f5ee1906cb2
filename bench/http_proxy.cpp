// Pieces for the proxy benchmark (bench/http_proxy.sh), all on loopback:
//   bench_http_proxy upstream PORT        a helper stand-in: uploads are counted and dropped,
//                                         a GET with ?bytes=N streams N bytes
//   bench_http_proxy agent PORT HELPER    the agent's Box API on 127.0.0.2:PORT (so that a client on
//                                         127.0.0.1 is not the box itself), the helper at HELPER
// Both run until stdin closes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/new_agent.h"
#include "http/server.h"

using namespace ombrix;

namespace {

class stderrLog : public Logger {
 public:
  void writeLine(std::string_view m) override { std::fprintf(stderr, "%.*s\n", static_cast<int>(m.size()), m.data()); }
};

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
          long long n = std::atoll(r.queryValue("bytes").c_str());
          w.header().set("Content-Length", std::to_string(n));
          std::string block(64 << 10, 'd');
          while (n > 0) {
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
  a->helper.set(helper, "bench-token");
  auto [ctx, cancel] = withCancel(Context::background());
  untilStdinCloses(cancel);
  auto st = core::serveAgentAPI(*a, ctx);
  if (!st) std::fprintf(stderr, "%s\n", st.error().text().c_str());
  return st ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "upstream" && argc == 3) return upstream(static_cast<uint16_t>(std::atoi(argv[2])));
  if (mode == "agent" && argc == 4) return agentAPI(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: bench_http_proxy upstream PORT | agent PORT HELPERPORT\n");
  return 2;
}
