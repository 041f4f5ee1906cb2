#include "display/vdd_settings.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "display/vdd_patterns.h"

namespace ombrix::display {

namespace {

// Cutting entries out can join the text on both sides of a cut into a new element (only a crafted
// file does that). Each such round runs the edit again on its own result, a bounded number of times,
// so one edit never costs more than a few linear passes.
constexpr int kMaxRounds = 16;

constexpr std::string_view kCRLF = "\r\n";

// The text without the spans, each given as [start, end) in increasing order.
std::string cutSpans(std::string_view text, const std::vector<std::pair<size_t, size_t>>& spans) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (auto [s, e] : spans) {
    out.append(text.substr(at, s - at));
    at = e;
  }
  out.append(text.substr(at));
  return out;
}

std::string rateElement(int rate) { return fmt::format("<g_refresh_rate>{}</g_refresh_rate>", rate); }

bool ratesInShape(const std::vector<std::string_view>& found) {
  if (found.size() != kVddRefreshRates.size()) return false;
  for (size_t i = 0; i < found.size(); ++i)
    if (found[i] != rateElement(kVddRefreshRates[i])) return false;
  return true;
}

// One pass of trimming to at most limit sizes: the entries that removing the oldest added one at a
// time would remove, when no cut joins text into a new entry.
vddEdit trimOnce(std::string_view text, size_t limit) {
  size_t count = countVddSizes(text);
  if (count <= limit) return {std::string(text), false};

  std::string out;
  size_t at = 0;  // the text before this is in out
  blockScanner b(text);
  sizeMatch m;
  // Sizes and entries both come in file order, so one more scanner walks the sizes alongside.
  sizeScanner sizes(text);
  sizeMatch sz;
  bool haveSize = sizes.next(sz);
  while (count > limit && b.next(m)) {
    while (haveSize && sz.start < m.start) haveSize = sizes.next(sz);
    size_t inside = 0;
    while (haveSize && sz.start < m.end) {
      ++inside;
      haveSize = sizes.next(sz);
    }
    if (isKeptVddSize(parseVddNumber(m.width), parseVddNumber(m.height))) continue;
    // The sizes inside the cut entry leave the count with it.
    count -= inside;
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(at, m.start - at));
    at = m.end;
  }
  if (at == 0) return {std::string(text), false};
  out.append(text.substr(at));
  return {std::move(out), true};
}

bool hasAddedBlock(std::string_view text) {
  blockScanner b(text);
  sizeMatch m;
  while (b.next(m))
    if (!isKeptVddSize(parseVddNumber(m.width), parseVddNumber(m.height))) return true;
  return false;
}

// Removes added entries, oldest first, until at most limit sizes remain or only kept ones do.
vddEdit trimTo(std::string_view text, size_t limit) {
  vddEdit result = trimOnce(text, limit);
  for (int round = 1; round < kMaxRounds && result.changed; ++round) {
    if (countVddSizes(result.text) <= limit || !hasAddedBlock(result.text)) break;
    vddEdit again = trimOnce(result.text, limit);
    if (!again.changed) break;
    result.text = std::move(again.text);
  }
  return result;
}

vddEdit limitRatesOnce(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  std::vector<std::string_view> found;
  rateScanner s(text);
  rateMatch m;
  while (s.next(m)) {
    spans.emplace_back(m.start, m.end);
    found.push_back(m.element);
  }
  if (spans.empty() || ratesInShape(found)) return {std::string(text), false};

  std::string wanted;
  for (int rate : kVddRefreshRates) {
    wanted += kCRLF;
    wanted += "\t\t";
    wanted += rateElement(rate);
  }
  std::string out;
  out.reserve(text.size() + wanted.size());
  size_t at = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    out.append(text.substr(at, spans[i].first - at));
    if (i == 0) out.append(wanted);  // at the place of the first old rate
    at = spans[i].second;
  }
  out.append(text.substr(at));
  return {std::move(out), true};
}

}  // namespace

bool isKeptVddSize(int64_t width, int64_t height) {
  return std::find(kKeptVddSizes.begin(), kKeptVddSizes.end(), vddSize{width, height}) != kKeptVddSizes.end();
}

bool hasVddMode(std::string_view text, int64_t width, int64_t height) {
  sizeScanner s(text);
  sizeMatch m;
  while (s.next(m))
    if (parseVddNumber(m.width) == width && parseVddNumber(m.height) == height) return true;
  return false;
}

size_t vddSizeCount(std::string_view text) { return countVddSizes(text); }

Result<std::string> addVddMode(std::string_view text, int64_t width, int64_t height) {
  size_t at = text.rfind("</resolutions>");
  if (at == std::string_view::npos) return fail("the virtual display settings have no resolution list");
  std::string entry = fmt::format(
      "    <resolution>\r\n"
      "            <width>{}</width>\r\n"
      "            <height>{}</height>\r\n"
      "            <refresh_rate>60</refresh_rate>\r\n"
      "        </resolution>\r\n"
      "    ",
      width, height);
  std::string out;
  out.reserve(text.size() + entry.size());
  out.append(text.substr(0, at));
  out.append(entry);
  out.append(text.substr(at));
  return out;
}

vddEdit removeOldestAdded(std::string_view text) {
  blockScanner b(text);
  sizeMatch m;
  while (b.next(m)) {
    if (isKeptVddSize(parseVddNumber(m.width), parseVddNumber(m.height))) continue;
    return {cutSpans(text, {{m.start, m.end}}), true};
  }
  return {std::string(text), false};
}

vddEdit trimVddResolutions(std::string_view text) { return trimTo(text, kMaxVddSizes); }

Result<vddSizesEdit> addVddSizes(std::string_view text, std::span<const vddSize> sizes) {
  vddSizesEdit out{std::string(text)};
  for (const auto& s : sizes) {
    if (hasVddMode(out.text, s.width, s.height)) continue;
    if (countVddSizes(out.text) >= kMaxVddSizes) {
      // Room for one more in one pass: a file full of added sizes would cost a scan per removed one.
      out.text = trimTo(out.text, kMaxVddSizes - 1).text;
      // Only a crafted file, whose cuts join text into new entries, can still be over; one at a time then.
      while (countVddSizes(out.text) >= kMaxVddSizes) {
        auto removed = removeOldestAdded(out.text);
        if (!removed.changed) return vddSizesEdit{std::string(text), out.added, true};
        out.text = std::move(removed.text);
      }
    }
    auto with = addVddMode(out.text, s.width, s.height);
    if (!with) return fail(with.error());
    out.text = std::move(*with);
    ++out.added;
  }
  return out;
}

Result<std::string> setVddOption(std::string_view text, std::string_view name, bool value) {
  std::vector<std::pair<size_t, size_t>> spans;
  optionScanner s(text, name);
  optionMatch m;
  while (s.next(m)) spans.emplace_back(m.start, m.end);
  if (spans.empty()) return fail(fmt::format("the virtual display settings have no <{}> option", name));
  std::string element = fmt::format("<{}>{}</{}>", name, value ? "true" : "false", name);
  std::string out;
  out.reserve(text.size() + spans.size());
  size_t at = 0;
  for (auto [s0, e0] : spans) {
    out.append(text.substr(at, s0 - at));
    out.append(element);
    at = e0;
  }
  out.append(text.substr(at));
  return out;
}

vddEdit limitVddRefreshRates(std::string_view text) {
  vddEdit result = limitRatesOnce(text);
  for (int round = 1; round < kMaxRounds && result.changed; ++round) {
    vddEdit again = limitRatesOnce(result.text);
    if (!again.changed) break;
    result.text = std::move(again.text);
  }
  return result;
}

}  // namespace ombrix::display
