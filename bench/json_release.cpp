// Memory left behind by a large document parsed and dropped on a request's thread: a host health
// reply of about 53 MB (many paired clients) and an update feed of 3.6 MB with 200,000 keys. For each
// it prints the resident memory before, with the parsed document, and after it was dropped, once as
// the server leaves it after the request (releaseNotedMemory) and once without that step.
//   bench_json_release [keep]   (keep: skip the release, as before it existed)
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/memory.h"

using namespace ombrix;

namespace {

double rssMiB() {
  std::ifstream f("/proc/self/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      f >> kb;
      return kb / 1024;
    }
    std::getline(f, key);
  }
  return 0;
}

std::string hostReply() {
  std::string s = "{\"status\":\"ok\",\"paired_clients\":[";
  for (int i = 0; s.size() < (53u << 20); ++i) {
    if (i) s += ',';
    s += "{\"name\":\"client-" + std::to_string(i) + "\",\"uuid\":\"" + std::to_string(i * 7919) + "-abcdef\"}";
  }
  return s + "]}";
}

std::string feed() {
  std::string s = "{\"agent\":{\"version\":\"0.10.4\"},\"extra\":{";
  for (int i = 0; i < 200000; ++i) {
    if (i) s += ',';
    s += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return s + "}}";
}

void measure(const char* title, std::string (*make)(), bool release) {
  double before = rssMiB(), held = 0;
  std::thread t([&] {  // as in a handler: parsed, used, dropped on the request's thread
    std::string text = make();
    {
      auto doc = json::parse(text);
      held = rssMiB();
      if (!doc) std::printf("  parse failed: %s\n", doc.error().text().c_str());
    }
    text = std::string();
    if (release) releaseNotedMemory();
  });
  t.join();
  std::printf("%s: RSS before %.1f MiB, with the document %.1f MiB, after %.1f MiB\n", title, before, held, rssMiB());
}

}  // namespace

int main(int argc, char** argv) {
  bool release = !(argc > 1 && std::string(argv[1]) == "keep");
  std::printf("%s\n", release ? "dropped documents given back (releaseNotedMemory after the request)"
                              : "dropped documents kept by the heap");
  measure("update feed, 200,000 keys", feed, release);
  measure("host reply, 53 MB", hostReply, release);
  return 0;
}
