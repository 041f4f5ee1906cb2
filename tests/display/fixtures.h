// Small settings files of the virtual display driver, built from pieces so each test states only what
// it is about.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/vdd_settings.h"

namespace ombrix::display::testing {

inline constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// One size entry as the driver's own files lay it out: a line break and eight spaces in front.
inline std::string entry(int64_t w, int64_t h, std::string_view nl = "\r\n", int rate = 60) {
  std::string s;
  s += nl;
  s += "        <resolution>";
  s += nl;
  s += "            <width>" + std::to_string(w) + "</width>";
  s += nl;
  s += "            <height>" + std::to_string(h) + "</height>";
  s += nl;
  s += "            <refresh_rate>" + std::to_string(rate) + "</refresh_rate>";
  s += nl;
  s += "        </resolution>";
  return s;
}

inline std::string entries(const std::vector<vddSize>& sizes, std::string_view nl = "\r\n") {
  std::string s;
  for (auto [w, h] : sizes) s += entry(w, h, nl);
  return s;
}

inline std::vector<vddSize> keptSizes() { return {kKeptVddSizes.begin(), kKeptVddSizes.end()}; }

// n added sizes, all different from the kept ones: 1000x600, 1002x600, ...
inline std::vector<vddSize> addedSizes(int n, int64_t firstWidth = 1000) {
  std::vector<vddSize> out;
  for (int i = 0; i < n; ++i) out.push_back({firstWidth + 2 * i, 600});
  return out;
}

inline std::vector<vddSize> operator+(std::vector<vddSize> a, const std::vector<vddSize>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct settingsParts {
  std::string head;   // everything before the size entries
  std::string tail;   // everything after them
};

// A realistic file: byte order mark, CR LF, a comment, rates in tabs, a nested "logging" element.
inline settingsParts realisticParts(std::string_view rates = "60 90 120") {
  std::string head = std::string(kBOM) +
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                     "<!-- settings of the virtual monitor -->\r\n"
                     "<vdd_settings>\r\n"
                     "    <monitors>\r\n"
                     "        <count>1</count>\r\n"
                     "    </monitors>\r\n"
                     "    <global>\r\n";
  std::string r;
  size_t i = 0;
  while (i < rates.size()) {
    size_t j = rates.find(' ', i);
    if (j == std::string_view::npos) j = rates.size();
    r += "\t\t<g_refresh_rate>" + std::string(rates.substr(i, j - i)) + "</g_refresh_rate>\r\n";
    i = j + 1;
  }
  head += r +
          "    </global>\r\n"
          "    <resolutions>";
  std::string tail =
      "\r\n"
      "    </resolutions>\r\n"
      "    <logging>\r\n"
      "        <logging>false</logging>\r\n"
      "        <debuglogging>false</debuglogging>\r\n"
      "    </logging>\r\n"
      "    <colour>\r\n"
      "        <HDRPlus>false</HDRPlus>\r\n"
      "    </colour>\r\n"
      "</vdd_settings>\r\n";
  return {head, tail};
}

inline std::string realistic(const std::vector<vddSize>& sizes, std::string_view rates = "60 90 120") {
  auto p = realisticParts(rates);
  return p.head + entries(sizes) + p.tail;
}

// The same shape with LF only and no byte order mark.
inline std::string lfOnly(const std::vector<vddSize>& sizes) {
  return "<vdd_settings>\n  <global>\n    <g_refresh_rate>60</g_refresh_rate>\n  </global>\n  <resolutions>" +
         entries(sizes, "\n") + "\n  </resolutions>\n  <logging>true</logging>\n  <HDRPlus>true</HDRPlus>\n</vdd_settings>\n";
}

// No resolution list at all.
// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
inline std::string noList() {
  return std::string(kBOM) +
         "<vdd_settings>\r\n    <global>\r\n\t\t<g_refresh_rate>60</g_refresh_rate>\r\n    </global>\r\n"
         "    <logging>false</logging>\r\n    <HDRPlus>false</HDRPlus>\r\n</vdd_settings>\r\n";
}
#pragma GCC diagnostic pop

// A driver version without the "logging" element.
inline std::string noLogging(const std::vector<vddSize>& sizes) {
  return "<vdd_settings>\r\n    <resolutions>" + entries(sizes) +
         "\r\n    </resolutions>\r\n    <HDRPlus>false</HDRPlus>\r\n</vdd_settings>\r\n";
}

inline std::string replaceFirst(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace ombrix::display::testing
