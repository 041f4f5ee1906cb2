// Any text as the virtual display driver's settings file: no edit crashes, trimming and the rate reset
// are idempotent, and every byte before the first edited span stays as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "display/vdd_patterns.h"
#include "display/vdd_settings.h"

using namespace ombrix::display;

namespace {

// The abort is what the fuzzer records as a crash, so a broken rule ends the run with its input
// kept, and the message on stderr tells which rule it was.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "vdd fuzz: %s\n", what);
    std::abort();
  }
}

// The length tests come first because substr(0, n) silently stops at the end of the text: without
// them "ab" and "ab" would pass for n = 5 although neither has five bytes.
bool samePrefix(std::string_view a, std::string_view b, size_t n) {
  return a.size() >= n && b.size() >= n && a.substr(0, n) == b.substr(0, n);
}

// Start of the first block whose width and height are not a kept size, or npos when there is none.
// It is the test's own search for the entry removeOldestAdded should cut, so the two can be held
// against each other.
size_t firstAddedBlock(std::string_view text) {
  blockScanner b(text);
  sizeMatch m;
  while (b.next(m))
    if (!isKeptVddSize(parseVddNumber(m.width), parseVddNumber(m.height))) return m.start;
  return std::string_view::npos;
}

// Where removing the oldest added entry one at a time, rescanning after each cut, first edits the text:
// a cut can join its neighbours into a new entry that starts before it. npos when nothing is cut, or
// when the walk would take too long for a fuzz run.
size_t firstCutOneAtATime(std::string_view text) {
  std::string t(text);
  size_t first = std::string_view::npos;
  // Each round rescans the whole text, so 64 cuts bound the work on an input with many entries.
  for (int i = 0; i < 64 && vddSizeCount(t) > kMaxVddSizes; ++i) {
    size_t at = firstAddedBlock(t);
    if (at == std::string_view::npos) return first;
    // A later cut may start before an earlier one: cuts at 50 and then at 30 leave 30, the length
    // that no cut has touched.
    first = std::min(first, at);
    t = removeOldestAdded(t).text;
  }
  // Still over the limit with an added entry left means the 64 rounds ran out. A further cut could
  // start earlier still, so the minimum found so far proves nothing, and npos makes the caller
  // skip its prefix check.
  return vddSizeCount(t) > kMaxVddSizes && firstAddedBlock(t) != std::string_view::npos ? std::string_view::npos
                                                                                          : first;
}

// The size endpoint's edit for one new size done one removal at a time, rescanning after each; none
// when the walk would take too long for a fuzz run.
// An edit that fails comes back with added set to the largest value.
std::optional<vddSizesEdit> addOneAtATime(std::string_view text, vddSize size) {
  vddSizesEdit out{std::string(text)};
  if (hasVddMode(text, size.width, size.height)) return out;
  for (int i = 0; vddSizeCount(out.text) >= kMaxVddSizes; ++i) {
    if (i == 64) return std::nullopt;
    auto removed = removeOldestAdded(out.text);
    if (!removed.changed) return vddSizesEdit{std::string(text), 0, true};
    out.text = std::move(removed.text);
  }
  auto with = addVddMode(out.text, size.width, size.height);
  if (!with) return vddSizesEdit{"", SIZE_MAX, false};
  out.text = std::move(*with);
  out.added = 1;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t count = vddSizeCount(text);
  (void)hasVddMode(text, 1920, 1080);

  if (auto added = addVddMode(text, 3440, 1440)) {
    size_t at = text.rfind("</resolutions>");
    check(at != std::string_view::npos, "added without a list");
    check(samePrefix(*added, text, at), "add changed bytes before the list end");
    check(std::string_view(*added).ends_with(text.substr(at)), "add changed bytes after the list end");
    check(vddSizeCount(*added) == count + 1, "add did not add exactly one size");
    check(hasVddMode(*added, 3440, 1440), "added size not found");
  } else {
    check(text.find("</resolutions>") == std::string_view::npos, "add failed with a list");
  }

  size_t firstAdded = firstAddedBlock(text);
  auto removed = removeOldestAdded(text);
  check(removed.changed == (firstAdded != std::string_view::npos), "remove disagrees with the entries");
  if (removed.changed) {
    check(removed.text.size() < text.size(), "remove did not shorten the text");
    check(samePrefix(removed.text, text, firstAdded), "remove changed bytes before the cut");
  } else {
    check(removed.text == text, "remove changed a text it reported unchanged");
  }

  auto trimmed = trimVddResolutions(text);
  if (trimmed.changed) {
    check(firstAdded != std::string_view::npos && count > kMaxVddSizes, "trimmed without cause");
    size_t firstCut = firstCutOneAtATime(text);
    if (firstCut != std::string_view::npos)
      check(samePrefix(trimmed.text, text, firstCut), "trim changed bytes before the first cut");
    check(vddSizeCount(trimmed.text) <= kMaxVddSizes || firstAddedBlock(trimmed.text) == std::string_view::npos,
          "trim stopped with added entries over the limit");
  } else {
    check(trimmed.text == text, "trim changed a text it reported unchanged");
  }
  auto trimmedAgain = trimVddResolutions(trimmed.text);
  check(!trimmedAgain.changed && trimmedAgain.text == trimmed.text, "trim is not idempotent");

  const vddSize one[] = {{3440, 1440}};
  auto sized = addVddSizes(text, one);
  // The list's end can go with a removed entry that reaches past it, so a failure is possible with a list.
  auto ref = addOneAtATime(text, one[0]);
  if (ref) check(bool(sized) == (ref->added != SIZE_MAX), "sizes fail where one removal at a time does not, or not");
  if (sized) {
    check(sized->added == 0 || vddSizeCount(sized->text) <= kMaxVddSizes, "sizes grew the list past the limit");
    check(sized->added != 0 || sized->text == text, "a text without a new size changed");
    if (ref) {
      check(sized->text == ref->text, "sizes differ from one removal at a time");
      check(sized->added == ref->added && sized->full == ref->full, "sizes report differs from one removal at a time");
    }
  }

  auto rates = limitVddRefreshRates(text);
  if (rates.changed) {
    rateScanner s(text);
    rateMatch first;
    check(s.next(first), "rates changed without a rate");
    check(samePrefix(rates.text, text, first.start), "rates changed bytes before the first rate");
    constexpr std::string_view wanted =
        "\r\n\t\t<g_refresh_rate>60</g_refresh_rate>\r\n\t\t<g_refresh_rate>120</g_refresh_rate>";
    check(rates.text.compare(first.start, wanted.size(), wanted) == 0, "rates not written at the first place");
  } else {
    check(rates.text == text, "rates changed a text they reported unchanged");
  }
  auto ratesAgain = limitVddRefreshRates(rates.text);
  check(!ratesAgain.changed && ratesAgain.text == rates.text, "rates are not idempotent");

  if (auto on = setVddOption(text, "HDRPlus", true)) {
    optionScanner s(text, "HDRPlus");
    optionMatch first;
    check(s.next(first), "option set without an element");
    check(samePrefix(*on, text, first.start), "option changed bytes before the first element");
    check(on->find("<HDRPlus>false</HDRPlus>") == std::string::npos, "an HDRPlus element stayed false");
    auto again = setVddOption(*on, "HDRPlus", true);
    check(again && *again == *on, "option is not idempotent");
  }
  return 0;
}
