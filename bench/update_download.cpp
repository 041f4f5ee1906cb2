// A 1 GiB update download from a local HTTPS server, verified by SHA-256, against curl fetching the
// same address in the same run; and how much the agent's resident memory grows meanwhile.
// Usage: bench_update_download [folder for the files] [MiB]
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/sha256.h"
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

double secondsOf(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 1024;
  const uint64_t total = mib << 20;
  // The process id keeps the files of simultaneous runs apart.
  folder /= "ombrix-bench-download-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);

  testsupport::testCA ca;
  std::string caFile = (folder / "ca.pem").string();
  ca.writeCAFile(caFile);
  // OpenSSL's default certificate lookup reads this variable, so it is set before the HTTPS client
  // is made below. curl gets the same file through --cacert.
  setenv("SSL_CERT_FILE", caFile.c_str(), 1);

  std::string block(1 << 20, '\0');
  // Fills the block with varied bytes instead of one repeated value: index 0 gives 0 and index 1
  // gives 187.
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto digest = platform::sha256Digest::make();
  // Hashing the same block mib times gives the digest of the whole body the server will send,
  // without ever holding that body in memory or on disk.
  for (uint64_t i = 0; i < mib; i++) (void)digest->update(block);
  const std::string sum = *digest->finishHex();

  // Every request gets the same reply, whatever its path. The handler refers to block, total and
  // mib, which are declared earlier and so outlive the server. A failed write ends the reply
  // early.
  testsupport::tlsServer srv(ca, [&](const testsupport::tlsRequest&, testsupport::tlsConn& c) {
    if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\nConnection: close\r\n\r\n")) return;
    for (uint64_t i = 0; i < mib; i++)
      if (!c.write(block)) return;
  });
  const std::string url = srv.url("/ombrix-host.exe");

  testsupport::memoryLog log;
  Config cfg;
  updates::updater u(cfg, log, http::newHttpsClient());
  const std::string dest = (folder / "ombrix-host.exe").string();

  double bestAgent = 0, bestCurl = 0;
  long growth = 0;
  for (int round = 0; round < 3; round++) {
    long before = rssKiB();
    // Starts at the level before the download, so the growth of a round cannot be negative. The
    // sampler alone writes it, and main takes the final value after join; a rise shorter than the
    // 20 ms pause can go unseen.
    std::atomic<long> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        long r = rssKiB();
        if (r > peak) peak = r;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    auto st = u.download(Context::background(), {"1", url, sum}, dest, 0.8);
    double agentSec = secondsOf(std::chrono::steady_clock::now() - t0);
    done = true;
    sampler.join();
    if (!st) {
      std::fprintf(stderr, "download failed: %s\n", st.error().text().c_str());
      return 1;
    }
    growth = std::max(growth, peak - before);
    bestAgent = std::max(bestAgent, static_cast<double>(total) / agentSec);
    // Removed so that the next round starts without a file at this path; curl's output is treated
    // the same way.
    std::filesystem::remove(dest);

    std::string curlOut = (folder / "curl.bin").string();
    // With --fail an HTTP error status gives a non-zero exit code, so an error page is not timed
    // as a download.
    std::string cmd = fmt::format("curl -sS --fail --cacert '{}' -o '{}' '{}'", caFile, curlOut, url);
    // The measured time includes starting the shell and curl, not just the transfer.
    t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double curlSec = secondsOf(std::chrono::steady_clock::now() - t0);
    if (rc != 0) {
      std::fprintf(stderr, "curl failed (%d)\n", rc);
      return 1;
    }
    bestCurl = std::max(bestCurl, static_cast<double>(total) / curlSec);
    std::filesystem::remove(curlOut);
    std::printf("round %d: agent %.1f MiB/s (verified), curl %.1f MiB/s, RSS growth %ld KiB\n", round + 1,
                static_cast<double>(total) / agentSec / (1 << 20), static_cast<double>(total) / curlSec / (1 << 20),
                peak - before);
  }
  std::filesystem::remove_all(folder);
  // Compares the fastest round of each side, which need not be the same round; growth, in
  // contrast, is the largest of the three.
  double ratio = bestAgent / bestCurl;
  std::printf("download %llu MiB: agent %.1f MiB/s, curl %.1f MiB/s, ratio %.2f (target >= 0.90); "
              "RSS growth %.1f MiB (target < 16)\n",
              static_cast<unsigned long long>(mib), bestAgent / (1 << 20), bestCurl / (1 << 20), ratio,
              growth / 1024.0);
  // Status 3 means a missed target and 1 a failed transfer. The unrounded ratio decides, so 0.897
  // prints as 0.90 and still returns 3.
  return ratio >= 0.9 && growth < 16 * 1024 ? 0 : 3;
}
