// The update download against curl, both fetching the same file from the same HTTPS server, a
// process of its own that bench/update_download.sh starts (nginx):
//   bench_update_download certs FOLDER
//       writes a test CA (ca.pem) and a server certificate for 127.0.0.1 (server.pem, server.key)
//   bench_update_download run URL SHA256 CA_FILE FOLDER ROUNDS
//       ROUNDS rounds in the order agent, curl, curl, agent, ...: the agent's verified download
//       (SHA-256 checked, written as ".part" and renamed) into FOLDER/agent, curl into FOLDER/curl.
//       Both files stay between rounds (each side writes over its own), and every transfer starts
//       after a sync, so no side pays for the other's dirty pages. Prints per round and the median
//       [min-max] of each side's rate and CPU seconds, the ratio of the medians and the agent's RSS
//       growth (sampled every 20 ms during its downloads).
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log.h"
#include "support/tls_server.h"
#include "updates/updater.h"

namespace {

using namespace ombrix;

// Scans the process status for the resident size. substr(6) drops the label, and stol skips the
// blanks and stops before the unit. Returns -1 when there is no such line.
long rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

double secondsOf(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct figure {
  double median, min, max;
};

figure figureOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  double m = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {m, v.front(), v.back()};
}

std::string shown(const figure& f, int digits) {
  return fmt::format("{:.{}f} [{:.{}f}-{:.{}f}]", f.median, digits, f.min, digits, f.max, digits);
}

int writeCerts(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  testsupport::testCA ca;
  ca.writeCAFile((folder / "ca.pem").string());
  ca.writeServerFiles((folder / "server.pem").string(), (folder / "server.key").string());
  return 0;
}

int run(const std::string& url, const std::string& sum, const std::string& caFile, const std::filesystem::path& folder,
        int rounds) {
  setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  std::filesystem::create_directories(folder / "agent");
  std::filesystem::create_directories(folder / "curl");
  const std::string dest = (folder / "agent" / "ombrix-host.exe").string();
  const std::string curlOut = (folder / "curl" / "ombrix-host.exe").string();

  testsupport::memoryLog log;
  Config cfg;
  updates::updater u(cfg, log, http::systemHttpsClientOps());

  std::vector<double> agentRate, curlRate, agentCPU, curlCPU, ratios;
  long growth = 0;
  uint64_t total = 0;
  for (int round = 0; round < rounds; round++) {
    double aRate = 0, cRate = 0;
    bool agentFirst = round % 2 == 0;
    for (int k = 0; k < 2; k++) {
      ::sync();
      if ((k == 0) == agentFirst) {
        long before = rssKiB();
        std::atomic<long> peak{before};
        std::atomic<bool> done{false};
        std::thread sampler([&] {
          while (!done) {
            long r = rssKiB();
            if (r > peak) peak = r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        });
        double c0 = cpuSeconds(RUSAGE_SELF);
        auto t0 = std::chrono::steady_clock::now();
        auto st = u.download(Context::background(), {"1", url, sum}, dest, 0.8);
        double sec = secondsOf(std::chrono::steady_clock::now() - t0);
        double cpu = cpuSeconds(RUSAGE_SELF) - c0;
        done = true;
        sampler.join();
        if (!st) {
          std::fprintf(stderr, "download failed: %s\n", st.error().text().c_str());
          return 1;
        }
        total = std::filesystem::file_size(dest);
        growth = std::max(growth, peak - before);
        aRate = static_cast<double>(total) / sec / (1 << 20);
        agentRate.push_back(aRate);
        agentCPU.push_back(cpu);
        std::printf("  round %d agent: %7.1f MiB/s, %.2f CPU-s, RSS growth %ld KiB\n", round + 1, aRate, cpu, peak - before);
      } else {
        std::string cmd = fmt::format("curl -sS --fail --cacert '{}' -o '{}' '{}'", caFile, curlOut, url);
        double c0 = cpuSeconds(RUSAGE_CHILDREN);
        auto t0 = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        double sec = secondsOf(std::chrono::steady_clock::now() - t0);
        double cpu = cpuSeconds(RUSAGE_CHILDREN) - c0;
        if (rc != 0) {
          std::fprintf(stderr, "curl failed (%d)\n", rc);
          return 1;
        }
        cRate = static_cast<double>(std::filesystem::file_size(curlOut)) / sec / (1 << 20);
        curlRate.push_back(cRate);
        curlCPU.push_back(cpu);
        std::printf("  round %d curl:  %7.1f MiB/s, %.2f CPU-s\n", round + 1, cRate, cpu);
      }
      std::fflush(stdout);
    }
    ratios.push_back(aRate / cRate);
  }
  figure a = figureOf(agentRate), c = figureOf(curlRate), ac = figureOf(agentCPU), cc = figureOf(curlCPU);
  figure r = figureOf(ratios);
  std::printf("median [min-max] of %d rounds, %llu MiB:\n", rounds, static_cast<unsigned long long>(total >> 20));
  std::printf("  rate (MiB/s)   agent (download + SHA-256) %s   curl (download) %s\n", shown(a, 1).c_str(),
              shown(c, 1).c_str());
  std::printf("  CPU seconds    agent %s   curl %s\n", shown(ac, 2).c_str(), shown(cc, 2).c_str());
  std::printf("  agent RSS growth during its downloads: %.1f MiB at most (goal < 16)\n", growth / 1024.0);
  std::printf("result: update download MiB/s, agent/curl (goal >= 0.90) | %.2f | %.2f-%.2f\n", a.median / c.median, r.min,
              r.max);
  std::vector<double> cpuRatios;
  for (size_t i = 0; i < agentCPU.size() && i < curlCPU.size(); i++)
    if (agentCPU[i] > 0) cpuRatios.push_back(curlCPU[i] / agentCPU[i]);
  if (!cpuRatios.empty() && ac.median > 0) {
    figure cr = figureOf(cpuRatios);
    std::printf("result: update download CPU-s, curl/agent (>1: agent cheaper) | %.2f | %.2f-%.2f\n", cc.median / ac.median,
                cr.min, cr.max);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "certs" && argc == 3) return writeCerts(argv[2]);
  if (mode == "run" && argc == 7) return run(argv[2], argv[3], argv[4], argv[5], std::max(1, std::atoi(argv[6])));
  std::fprintf(stderr,
               "usage: bench_update_download certs FOLDER | run URL SHA256 CA_FILE FOLDER ROUNDS\n"
               "(bench/update_download.sh starts the server and runs it)\n");
  return 2;
}
