// The stand-in streaming host: the least that honours the agent's contract with the host program.
// ombrix-host --health 127.0.0.1:PORT --data FOLDER   (or --version: prints the version)
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif

#include "client_store.h"
#include "control_api.h"
#include "host_log.h"
#include "http/server.h"
#include "platform/append_file.h"
#include "platform/arguments.h"
#include "platform/files.h"

namespace {

using namespace ombrix;

// Returns 2 for wrong arguments, while failures after that point return 1.
int usage(const char* why) {
  std::fprintf(stderr, "ombrix-host: %s\nusage: ombrix-host --health 127.0.0.1:PORT --data FOLDER\n", why);
  return 2;
}

// The control API is for the agent on this machine only.
bool parseControlAddress(std::string_view addr, uint16_t& port) {
  // Only this literal prefix is accepted, so "localhost:8080" is refused.
  constexpr std::string_view prefix = "127.0.0.1:";
  if (!addr.starts_with(prefix)) return false;
  std::string_view digits = addr.substr(prefix.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // All the digits must be used up: "8080x" fails on the end check, and 65536 fails because it
  // does not fit the 16-bit port.
  return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
}

CancelFunc stopHost;

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
  stopHost();
  return TRUE;
}
struct signalWatch {};
signalWatch endOnSignals() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  return {};
}
#else
// The signals are blocked in every thread and taken by one waiting thread, which ends the host
// cleanly. The thread is main's: at its end a signal of its own wakes the thread, which is joined.
class signalWatch {
 public:
  explicit signalWatch(sigset_t set)
      : thread_([set] {
          int sig = 0;
          sigwait(&set, &sig);
          stopHost();
        }) {}
  ~signalWatch() {
    pthread_kill(thread_.native_handle(), SIGHUP);  // pending for it, or nothing once it has ended
    thread_.join();
  }
  signalWatch(const signalWatch&) = delete;
  signalWatch& operator=(const signalWatch&) = delete;

 private:
  std::jthread thread_;
};
std::unique_ptr<signalWatch> endOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return std::make_unique<signalWatch>(set);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::commandLineArguments(argc, argv);
  std::string address, data;
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("%s\n", OMBRIX_HOST_VERSION);
    return 0;
  }
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if ((a == "--health" || a == "--data") && i + 1 < args.size())
      (a == "--health" ? address : data) = args[++i];
    else
      return usage(("unknown argument " + a).c_str());
  }
  uint16_t port = 0;
  if (!parseControlAddress(address, port)) return usage("--health must be 127.0.0.1:PORT");
  if (data.empty()) return usage("--data FOLDER is required");
  if (auto st = platform::makeDirs(data); !st) {
    std::fprintf(stderr, "ombrix-host: %s\n", st.error().text().c_str());
    return 1;
  }

  auto log = host::hostLog::open(platform::joinPath(data, "host.log"));
  if (!log) {
    std::fprintf(stderr, "ombrix-host: %s\n", log.error().text().c_str());
    return 1;
  }
  host::hostLog& hlog = **log;

  auto [ctx, cancel] = withCancel(Context::background());
  stopHost = cancel;
  [[maybe_unused]] auto signals = endOnSignals();  // held to the end of main

  host::clientStore clients(platform::joinPath(data, "clients.json"), hlog);
  host::hostContext hc{hlog, clients, std::chrono::steady_clock::now(), OMBRIX_HOST_VERSION};
  http::serverOptions opts;
  opts.log = &hlog;
  opts.logPrefix = "host: ";
  http::Server server(host::controlAPI(hc), opts);
  auto bound = server.listen("127.0.0.1", port);
  if (!bound) {
    hlog.Printf("host: control API: {}", bound.error().text());
    std::fprintf(stderr, "ombrix-host: %s\n", bound.error().text().c_str());
    return 1;
  }
  hlog.Printf("host: Ombrix Host {} serving its control API on 127.0.0.1:{} ({} paired clients)", OMBRIX_HOST_VERSION,
              *bound, clients.count());
  auto st = server.serve(ctx);
  if (!st) {
    hlog.Printf("host: control API: {}", st.error().text());
    return 1;
  }
  hlog.Printf("host: stopped");
  return 0;
}
