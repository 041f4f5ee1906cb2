// Times each edit of the virtual display settings file on 1 MiB and 10 MiB files, one with many sizes
// and one hostile (long white-space runs, tags that never close), and on a realistic file. Matching
// must stay linear: the 10 MiB time at most 12 times the 1 MiB time; a realistic file under 1 ms.
//   bench_vdd_edits [ROUNDS]   (ROUNDS runs of each, default 21); exit status 1 when a target is missed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "display/vdd_settings.h"

using namespace ombrix::display;

namespace {

std::string entry(int64_t w, int64_t h) {
  return "\r\n        <resolution>\r\n            <width>" + std::to_string(w) + "</width>\r\n            <height>" +
         std::to_string(h) + "</height>\r\n            <refresh_rate>60</refresh_rate>\r\n        </resolution>";
}

const std::string kHead =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<vdd_settings>\r\n    <global>\r\n"
    "\t\t<g_refresh_rate>60</g_refresh_rate>\r\n\t\t<g_refresh_rate>144</g_refresh_rate>\r\n    </global>\r\n"
    "    <resolutions>";
const std::string kTail =
    "\r\n    </resolutions>\r\n    <logging>\r\n        <logging>false</logging>\r\n    </logging>\r\n"
    "    <HDRPlus>false</HDRPlus>\r\n</vdd_settings>\r\n";

// The eight kept sizes, then added ones until the file has the size; a global rate every 64 entries.
std::string manySizes(size_t bytes) {
  std::string s = kHead;
  for (const auto& k : kKeptVddSizes) s += entry(k.width, k.height);
  for (int64_t i = 0; s.size() + kTail.size() < bytes; ++i) {
    s += entry(1000 + 2 * (i % 3000), 600 + 2 * (i / 3000));
    if (i % 64 == 0) s += "\r\n\t\t<g_refresh_rate>" + std::to_string(30 + i % 200) + "</g_refresh_rate>";
  }
  return s + kTail;
}

// Pieces that make a backtracking matcher retry from every position: white space that never reaches
// the next part, openers that never close, digits without their end tag.
std::string hostile(size_t bytes) {
  const std::string spaces(4096, ' ');
  const std::string tabs(4096, '\t');
  const std::string digits(2048, '7');
  std::string s = "<resolutions>";
  for (int i = 0; s.size() < bytes; ++i) {
    switch (i % 6) {
      case 0: s += "<resolution>" + spaces + "<width>1000</width>" + tabs; break;
      case 1: s += "<resolution><width>1002</width> <height>600</height>" + spaces; break;  // never closed
      case 2: s += "<g_refresh_rate>" + digits; break;
      case 3: s += spaces + "<HDRPlus>fals" + tabs; break;
      case 4: s += "<resolution><width>" + digits + "</width>\r\n" + spaces + "<height>" + digits; break;
      case 5: s += "\r\n" + spaces + "<resolution>"; break;
    }
  }
  return s + "</resolutions>";
}

std::string realistic() {
  std::string s = kHead;
  for (const auto& k : kKeptVddSizes) s += entry(k.width, k.height);
  for (int i = 0; i < 14; ++i) s += entry(3000 + 2 * i, 2000);
  return s + kTail;
}

struct timing {
  double min = 0, median = 0;
};

timing summarize(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

double elapsedMs(const std::function<size_t()>& run) {
  static volatile size_t sink = 0;
  auto t0 = std::chrono::steady_clock::now();
  sink = sink + run();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Ten copies of the small file, used in turn, so that a 1 MiB run reads memory as cold as a 10 MiB run
// does and the ratio measures the edit, not the processor's cache.
constexpr int kCopies = 10;

struct edit {
  const char* name;
  std::function<size_t(const std::string&)> run;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::vector<edit> edits = {
      {"hasVddMode", [](const std::string& t) { return size_t(hasVddMode(t, 7680, 4320)); }},
      {"count", [](const std::string& t) { return vddSizeCount(t); }},
      {"addVddMode", [](const std::string& t) { auto r = addVddMode(t, 3440, 1440); return r ? r->size() : 0; }},
      {"removeOldestAdded", [](const std::string& t) { return removeOldestAdded(t).text.size(); }},
      // The size endpoint's edit: one new size into a full list.
      {"addVddSizes", [](const std::string& t) {
         const vddSize one[] = {{7680, 4320}};
         auto r = addVddSizes(t, one);
         return r ? r->text.size() : 0;
       }},
      {"trimVddResolutions", [](const std::string& t) { return trimVddResolutions(t).text.size(); }},
      {"setVddOption", [](const std::string& t) { auto r = setVddOption(t, "HDRPlus", true); return r ? r->size() : 0; }},
      {"limitVddRefreshRates", [](const std::string& t) { return limitVddRefreshRates(t).text.size(); }},
  };
  constexpr size_t MiB = 1 << 20;
  struct file {
    const char* name;
    std::vector<std::string> small;
    std::string large;
  };
  const std::vector<file> files = {{"many sizes", std::vector<std::string>(kCopies, manySizes(MiB)), manySizes(10 * MiB)},
                                   {"hostile", std::vector<std::string>(kCopies, hostile(MiB)), hostile(10 * MiB)}};
  const std::string real = realistic();
  bool okAll = true;

  // The small and the large file take turns, so a busy moment of a shared machine hits both alike; the
  // ratio is taken of the fastest runs, the closest to the edit's own cost.
  std::printf("%-12s %-22s %10s %10s %10s %10s %7s\n", "file", "edit", "1M min ms", "1M med ms", "10M min ms",
              "10M med ms", "ratio");
  for (const auto& f : files) {
    for (const auto& e : edits) {
      std::vector<double> small, large;
      for (int i = 0; i < rounds; ++i) {
        small.push_back(elapsedMs([&] { return e.run(f.small[i % kCopies]); }));
        large.push_back(elapsedMs([&] { return e.run(f.large); }));
      }
      timing a = summarize(small), b = summarize(large);
      double ratio = b.min / std::max(a.min, 1e-6);
      bool ok = ratio <= 12.0;
      okAll = okAll && ok;
      std::printf("%-12s %-22s %10.3f %10.3f %10.3f %10.3f %7.2f%s\n", f.name, e.name, a.min, a.median, b.min, b.median,
                  ratio, ok ? "" : "  OVER 12");
    }
  }
  std::printf("\nrealistic file, %zu bytes, %d sizes (median and slowest of %d runs):\n", real.size(),
              int(vddSizeCount(real)), std::max(rounds, 101));
  for (const auto& e : edits) {
    std::vector<double> ms;
    for (int i = 0; i < std::max(rounds, 101); ++i) ms.push_back(elapsedMs([&] { return e.run(real); }));
    timing t = summarize(ms);
    double slowest = *std::max_element(ms.begin(), ms.end());
    bool ok = t.median < 1.0;
    okAll = okAll && ok;
    std::printf("%-22s %10.4f ms %10.4f ms%s\n", e.name, t.median, slowest, ok ? "" : "  NOT UNDER 1 MS");
  }
  std::printf("\n%s\n", okAll ? "all targets met" : "a target was missed");
  return okAll ? 0 : 1;
}
