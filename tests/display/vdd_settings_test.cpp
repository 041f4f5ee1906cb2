#include <gtest/gtest.h>

#include "display/vdd_patterns.h"
#include "display/vdd_settings.h"
#include "fixtures.h"

namespace ombrix::display {
namespace {

using namespace testing;

// The text goes in directly before "</resolutions>", whose line already starts with four spaces.
// Those four and the four here make the eight of the driver's layout, and the four at the end
// indent the list end again.
const std::string kAddedEntry3440 =
    "    <resolution>\r\n"
    "            <width>3440</width>\r\n"
    "            <height>1440</height>\r\n"
    "            <refresh_rate>60</refresh_rate>\r\n"
    "        </resolution>\r\n"
    "    ";

TEST(HasVddMode, FindsSizesWhateverTheirRateAndSpacing) {
  struct tc {
    const char* name;
    std::string text;
    int64_t w, h;
    bool want;
  };
  const std::string file = realistic(keptSizes());
  // A match needs the width right after "<resolution>" and the height right after the width, with
  // only white space between; the end of the entry is not needed. Numbers compare by value, so
  // 01280 equals 1280, but an empty width is not 0 and a number too large for the type matches
  // nothing. After a failed start the search goes on, which is how 8x6 is found behind the entry
  // with "x".
  const std::vector<tc> cases = {
      {"kept size", file, 1920, 1080, true},
      {"swapped", file, 1080, 1920, false},
      {"other rate", "<resolution><width>1920</width><height>1080</height><refresh_rate>144</refresh_rate>", 1920, 1080,
       true},
      {"no rate at all", "<resolution>\t<width>1920</width>\f<height>1080</height>", 1920, 1080, true},
      {"leading zeros", "<resolution><width>01280</width>\r\n<height>0800</height></resolution>", 1280, 800, true},
      {"height first", "<resolution><height>1080</height><width>1920</width></resolution>", 1920, 1080, false},
      {"vertical tab is not white space", "<resolution>\v<width>1920</width><height>1080</height>", 1920, 1080, false},
      {"no digits", "<resolution><width></width><height>1080</height>", 0, 1080, false},
      {"huge number", "<resolution><width>99999999999999999999999</width><height>1</height>", 1, 1, false},
      {"second of two", "<resolution><width>x</width><resolution><width>8</width><height>6</height>", 8, 6, true},
      {"empty text", "", 1920, 1080, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasVddMode(c.text, c.w, c.h), c.want) << c.name;
}

TEST(VddSizeCount, CountsEveryListedSize) {
  // Eight kept sizes and three added ones make 11.
  EXPECT_EQ(vddSizeCount(realistic(keptSizes() + addedSizes(3))), 11u);
  EXPECT_EQ(vddSizeCount(lfOnly(addedSizes(2))), 2u);
  EXPECT_EQ(vddSizeCount(noList()), 0u);
}

TEST(AddVddMode, InsertsTheEntryBeforeTheLastListEndAndNothingElse) {
  struct tc {
    const char* name;
    std::string text;
  };
  // The entry keeps its CR LF even in the file with LF only. With two lists it goes into the last
  // one.
  const std::vector<tc> cases = {
      {"crlf with bom", realistic(keptSizes())},
      {"lf only", lfOnly(addedSizes(1))},
      {"no logging element", noLogging(keptSizes())},
      {"two lists", "<resolutions></resolutions>\n<resolutions>\n</resolutions>\n"},
  };
  for (const auto& c : cases) {
    auto out = addVddMode(c.text, 3440, 1440);
    ASSERT_TRUE(out) << c.name;
    // The expected text is built by splitting the input here, so everything before and after this
    // point must come back byte for byte.
    size_t at = c.text.rfind("</resolutions>");
    EXPECT_EQ(*out, c.text.substr(0, at) + kAddedEntry3440 + c.text.substr(at)) << c.name;
    EXPECT_TRUE(hasVddMode(*out, 3440, 1440)) << c.name;
    EXPECT_EQ(vddSizeCount(*out), vddSizeCount(c.text) + 1) << c.name;
  }
}

TEST(AddVddMode, LinesUpWithTheDriversOwnLayout) {
  auto p = realisticParts();
  auto out = addVddMode(p.head + entry(1920, 1080) + p.tail, 3440, 1440);
  ASSERT_TRUE(out);
  // The new entry reads exactly like one of the file's own, and the list end keeps its four spaces.
  EXPECT_EQ(*out, p.head + entry(1920, 1080) + entry(3440, 1440) + p.tail);
}

TEST(AddVddMode, FailsWithoutAResolutionList) {
  // An opening "<resolutions>" without its end fails like a missing list, because the end is where
  // the entry would go.
  for (const std::string& text : {noList(), std::string("<resolutions>"), std::string()}) {
    auto out = addVddMode(text, 3440, 1440);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "the virtual display settings have no resolution list");
  }
}

// "Oldest" means first in the text among the sizes that are not kept ones; no date is involved.
// One call cuts at most one entry.
TEST(RemoveOldestAdded, CutsTheFirstAddedEntryWithTheSpaceBeforeIt) {
  auto p = realisticParts();
  struct tc {
    const char* name;
    std::string text;
    std::string want;
    bool changed;
  };
  // In the first case 1000x600 goes and 1002x600 stays, which addedSizes(1, 1002) spells out.
  // 02560x1440 counts as the kept 2560x1440, so the cut falls on 8x6 behind it, together with the
  // space between them. Unlike hasVddMode, a cut needs the closing "</resolution>": without it
  // there is no known place to stop.
  const std::vector<tc> cases = {
      {"added after kept", p.head + entries(keptSizes() + addedSizes(2)) + p.tail,
       p.head + entries(keptSizes() + addedSizes(1, 1002)) + p.tail, true},
      {"added between kept", p.head + entry(1920, 1080) + entry(1000, 600) + entry(2560, 1440) + p.tail,
       p.head + entry(1920, 1080) + entry(2560, 1440) + p.tail, true},
      {"lf only", lfOnly({{1920, 1080}, {1000, 600}, {1002, 600}}), lfOnly({{1920, 1080}, {1002, 600}}), true},
      {"leading zeros make a kept size", "<a><resolution><width>02560</width><height>1440</height></resolution> "
                                         "<resolution><width>8</width><height>6</height></resolution></a>",
       "<a><resolution><width>02560</width><height>1440</height></resolution></a>", true},
      {"entry with no end is not an entry", "<resolution><width>8</width><height>6</height>", 
       "<resolution><width>8</width><height>6</height>", false},
      {"all kept", p.head + entries(keptSizes()) + p.tail, p.head + entries(keptSizes()) + p.tail, false},
      {"no list", noList(), noList(), false},
  };
  for (const auto& c : cases) {
    auto r = removeOldestAdded(c.text);
    EXPECT_EQ(r.changed, c.changed) << c.name;
    EXPECT_EQ(r.text, c.want) << c.name;
  }
}

TEST(RemoveOldestAdded, TakesEverythingUpToTheFirstEndAfterTheHeight) {
  // The first entry has no end of its own, so its cut reaches the end of the next one.
  std::string text = "<r>\r\n  <resolution><width>8</width><height>6</height>\r\n"
                     "  <resolution><width>1920</width><height>1080</height></resolution>\r\n"
                     "  <resolution><width>10</width><height>6</height></resolution></r>";
  // The cut starts at the line break before 8x6 and ends after the 1920x1080 entry, so a kept size
  // is lost with it. 10x6 is an added size too, but stays because one call makes one cut.
  auto r = removeOldestAdded(text);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.text, "<r>\r\n  <resolution><width>10</width><height>6</height></resolution></r>");
}

TEST(TrimVddResolutions, Table) {
  auto p = realisticParts();
  auto kept = keptSizes();
  auto added = addedSizes(14);
  // 8 kept and 14 added sizes make 22, two over the limit of 20, so 1000x600 and 1002x600 go and
  // the rest starts at 1004x600.
  std::vector<vddSize> lastTwelve(added.begin() + 2, added.end());
  // 8 + 8 + 5 kept sizes: over the limit, yet with nothing that may be cut.
  std::vector<vddSize> twentyOneKept = kept + kept + std::vector<vddSize>(kept.begin(), kept.begin() + 5);
  struct tc {
    const char* name;
    std::string text;
    std::string want;
    bool changed;
  };
  // Position decides, not the size itself: with three added sizes ahead of the kept ones, 2000x600
  // and 2002x600 go and 2004x600 stays. Exactly 20 sizes is still within the limit.
  const std::vector<tc> cases = {
      {"22 sizes lose the first two added", p.head + entries(kept + added) + p.tail,
       p.head + entries(kept + lastTwelve) + p.tail, true},
      {"added first go first", p.head + entries(addedSizes(3, 2000) + kept + addedSizes(11)) + p.tail,
       p.head + entries(addedSizes(1, 2004) + kept + addedSizes(11)) + p.tail, true},
      {"lf only", lfOnly(kept + addedSizes(13)), lfOnly(kept + addedSizes(12, 1002)), true},
      {"21 kept duplicates stay", p.head + entries(twentyOneKept) + p.tail, p.head + entries(twentyOneKept) + p.tail,
       false},
      {"20 sizes stay", p.head + entries(kept + addedSizes(12)) + p.tail, p.head + entries(kept + addedSizes(12)) + p.tail,
       false},
      {"no list", noList(), noList(), false},
  };
  for (const auto& c : cases) {
    auto r = trimVddResolutions(c.text);
    EXPECT_EQ(r.changed, c.changed) << c.name;
    EXPECT_EQ(r.text, c.want) << c.name;
  }
  // Trimming has to stop when no added entry is left, not just when the count fits; a loop that
  // watched only the count would not end on this text.
  auto dup = p.head + entries(twentyOneKept) + p.tail;
  EXPECT_FALSE(removeOldestAdded(dup).changed);
}

TEST(TrimVddResolutions, CountsSizesInsideACutEntry) {
  // The first added entry has no end of its own and swallows the next size: one cut takes both, so 21
  // sizes become 19 and the later added ones stay.
  std::string text = "<resolutions>" + entries(keptSizes()) +
                     "\r\n<resolution><width>3000</width><height>2000</height>" + entry(3002, 2000) +
                     entries(addedSizes(11)) + "</resolutions>";
  // The 8 kept sizes, 3000x2000, 3002x2000 and 11 added ones make 21: the entry without an end is
  // counted as well.
  ASSERT_EQ(vddSizeCount(text), 21u);
  auto r = trimVddResolutions(text);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.text, "<resolutions>" + entries(keptSizes() + addedSizes(11)) + "</resolutions>");
}

TEST(TrimVddResolutions, ACutThatFormsANewEntryIsCutToo) {
  // Cutting the inner added entry joins the outer "<resolution>" to the size after it: a new added
  // entry, over the limit again, which goes as well.
  auto twentyKept = keptSizes() + keptSizes() + std::vector<vddSize>(kKeptVddSizes.begin(), kKeptVddSizes.begin() + 4);
  std::string list = "<resolutions>" + entries(twentyKept);
  std::string text = list + "\r\n<resolution> <resolution><width>1000</width><height>600</height></resolution>" +
                     "<width>1002</width><height>600</height></resolution></resolutions>";
  // The outer "<resolution>" is followed by another tag instead of a width, so only the inner
  // 1000x600 counts beside the 20 kept sizes. Once that is cut, 1002x600 becomes an entry and the
  // count is 21 again.
  ASSERT_EQ(vddSizeCount(text), 21u);
  auto r = trimVddResolutions(text);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.text, list + "</resolutions>");
  EXPECT_FALSE(trimVddResolutions(r.text).changed);
}

// The size endpoint's edit as it reads in words: for each size not listed, remove the oldest added
// entry while 20 or more are listed, then add it.
Result<vddSizesEdit> addOneAtATime(std::string text, const std::vector<vddSize>& sizes) {
  vddSizesEdit out{text};
  for (const auto& s : sizes) {
    if (hasVddMode(out.text, s.width, s.height)) continue;
    while (vddSizeCount(out.text) >= kMaxVddSizes) {
      auto removed = removeOldestAdded(out.text);
      if (!removed.changed) return vddSizesEdit{text, out.added, true};
      out.text = std::move(removed.text);
    }
    auto with = addVddMode(out.text, s.width, s.height);
    if (!with) return fail(with.error());
    out.text = std::move(*with);
    ++out.added;
  }
  return out;
}

TEST(AddVddSizes, Table) {
  auto p = realisticParts();
  auto kept = keptSizes();
  // 19 kept sizes without 2880x1800: adding it fills the list with sizes that never go.
  std::vector<vddSize> nineteenKept = std::vector<vddSize>(kept.begin(), kept.begin() + 7) +
                                      std::vector<vddSize>(kept.begin(), kept.begin() + 7) +
                                      std::vector<vddSize>(kept.begin(), kept.begin() + 5);
  auto requested = addedSizes(15, 4000);
  std::vector<vddSize> lastTwelveRequested(requested.begin() + 3, requested.end());
  auto many = addedSizes(300);
  std::vector<vddSize> lastEleven(many.end() - 11, many.end());
  auto nineteen = kept + kept + std::vector<vddSize>(kKeptVddSizes.begin(), kKeptVddSizes.begin() + 3);
  std::string crafted = "<resolutions>" + entries(nineteen) +
                        "\r\n<resolution> <resolution><width>1000</width><height>600</height></resolution>" +
                        "<width>1002</width><height>600</height></resolution></resolutions>";
  auto withNew = [&](std::string text, int64_t w, int64_t h) { return *addVddMode(text, w, h); };
  struct tc {
    const char* name;
    std::string text;
    std::vector<vddSize> sizes;
    std::string want;
    size_t added;
    bool full;
  };
  const std::vector<tc> cases = {
      {"20 listed: the first added goes", p.head + entries(kept + addedSizes(12)) + p.tail, {{3456, 2234}},
       withNew(p.head + entries(kept + addedSizes(11, 1002)) + p.tail, 3456, 2234), 1, false},
      {"15 new push out the 12 added and 3 of their own",
       p.head + entries(kept + addedSizes(12)) + p.tail, requested,
       [&] {
         std::string t = p.head + entries(kept) + p.tail;
         for (auto [w, h] : lastTwelveRequested) t = withNew(t, w, h);
         return t;
       }(),
       15, false},
      {"a file full of added sizes keeps the newest", p.head + entries(kept + many) + p.tail, {{3456, 2234}},
       withNew(p.head + entries(kept + lastEleven) + p.tail, 3456, 2234), 1, false},
      {"listed already", p.head + entries(kept + addedSizes(12)) + p.tail, {{1002, 600}, {1920, 1080}},
       p.head + entries(kept + addedSizes(12)) + p.tail, 0, false},
      {"only kept sizes: full after the first", p.head + entries(nineteenKept) + p.tail, {{2880, 1800}, {3000, 2000}},
       p.head + entries(nineteenKept) + p.tail, 1, true},
      {"a cut that forms a new entry", crafted, {{3000, 2000}},
       withNew("<resolutions>" + entries(nineteen) + "</resolutions>", 3000, 2000), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = addVddSizes(c.text, c.sizes);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, c.want);
    EXPECT_EQ(r->added, c.added);
    EXPECT_EQ(r->full, c.full);
    auto ref = addOneAtATime(c.text, c.sizes);
    ASSERT_TRUE(ref);
    EXPECT_EQ(r->text, ref->text);
    EXPECT_LE(vddSizeCount(r->text), kMaxVddSizes);
  }
  auto none = addVddSizes(noList(), std::vector<vddSize>{{3000, 2000}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "the virtual display settings have no resolution list");
}

TEST(SetVddOption, Table) {
  struct tc {
    const char* name;
    std::string text;
    std::string option;
    bool value;
    std::string want;  // empty: the error below
    std::string error;
  };
  const std::string file = realistic(keptSizes());
  // Only an element holding exactly "true" or "false" is an option, and each one of that name is
  // set. The outer "<logging>" holds other elements, so just the inner one changes. Finding the
  // value already there is a success, whereas padding or a capital letter makes the element
  // unknown and gives the error.
  const std::vector<tc> cases = {
      {"both HDRPlus elements", "<a><HDRPlus>false</HDRPlus>\r\n<b><HDRPlus>false</HDRPlus></b></a>", "HDRPlus", true,
       "<a><HDRPlus>true</HDRPlus>\r\n<b><HDRPlus>true</HDRPlus></b></a>", ""},
      {"already the value", "<HDRPlus>true</HDRPlus>", "HDRPlus", true, "<HDRPlus>true</HDRPlus>", ""},
      {"mixed values", "<HDRPlus>true</HDRPlus><HDRPlus>false</HDRPlus>", "HDRPlus", false,
       "<HDRPlus>false</HDRPlus><HDRPlus>false</HDRPlus>", ""},
      {"nested element of the same name", file, "logging", true,
       replaceFirst(file, "<logging>false</logging>", "<logging>true</logging>"), ""},
      {"other content is not an option", "<HDRPlus> true</HDRPlus><HDRPlus>True</HDRPlus>", "HDRPlus", true, "",
       "the virtual display settings have no <HDRPlus> option"},
      {"no logging element", noLogging(keptSizes()), "logging", true, "",
       "the virtual display settings have no <logging> option"},
  };
  for (const auto& c : cases) {
    auto out = setVddOption(c.text, c.option, c.value);
    // The error column picks the branch: an empty one means the call must succeed and want
    // applies.
    if (c.error.empty()) {
      ASSERT_TRUE(out) << c.name;
      EXPECT_EQ(*out, c.want) << c.name;
    } else {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().text(), c.error) << c.name;
    }
  }
}

TEST(LimitVddRefreshRates, Table) {
  // The rebuilt pair uses CR LF and two tabs whatever the file itself uses, so the case with LF
  // only ends up with mixed line ends.
  const std::string wanted = "\r\n\t\t<g_refresh_rate>60</g_refresh_rate>\r\n\t\t<g_refresh_rate>120</g_refresh_rate>";
  auto sizes = keptSizes();
  auto p = realisticParts("");
  struct tc {
    const char* name;
    std::string text;
    std::string want;
    bool changed;
  };
  // The rates must be exactly 60 then 120, compared as text, so "060" is replaced although sizes
  // with leading zeros are accepted. The pair is written where the first rate stood, and the
  // others are cut with the white space before them, leaving "<b></b>" in the spread case. A file
  // without any rate stays as it is, since there is no such place.
  const std::vector<tc> cases = {
      {"60 120 stays", realistic(sizes, "60 120"), realistic(sizes, "60 120"), false},
      {"120 60 is reordered", realistic(sizes, "120 60"), realistic(sizes, "60 120"), true},
      {"60 144 becomes 60 120", realistic(sizes, "60 144"), realistic(sizes, "60 120"), true},
      {"a missing 120 is added", realistic(sizes, "60"), realistic(sizes, "60 120"), true},
      {"leading zero differs", realistic(sizes, "060 120"), realistic(sizes, "60 120"), true},
      {"30 60 144 spread, rebuilt where 30 was",
       "<a>\r\n  <g_refresh_rate>30</g_refresh_rate><b>\r\n\t<g_refresh_rate>60</g_refresh_rate></b>"
       "<c> <g_refresh_rate>144</g_refresh_rate>\r\n</c></a>",
       "<a>" + wanted + "<b></b><c>\r\n</c></a>", true},
      {"no rates at all", p.head + entries(sizes) + p.tail, p.head + entries(sizes) + p.tail, false},
      {"lf only file with one rate", lfOnly(sizes),
       replaceFirst(lfOnly(sizes), "\n    <g_refresh_rate>60</g_refresh_rate>", wanted), true},
  };
  for (const auto& c : cases) {
    auto r = limitVddRefreshRates(c.text);
    EXPECT_EQ(r.changed, c.changed) << c.name;
    EXPECT_EQ(r.text, c.want) << c.name;
    // The result must be stable: a second run that still reported a change would mean the first
    // one had not finished.
    EXPECT_FALSE(limitVddRefreshRates(r.text).changed) << c.name;
  }
}

TEST(LimitVddRefreshRates, ACutThatFormsANewRateIsHandledToo) {
  // Cutting the inner 60 joins "<g_refresh_rate>3" and "0</g_refresh_rate>" into a rate of 30.
  std::string text = "<g_refresh_rate>60</g_refresh_rate> <g_refresh_rate>3<g_refresh_rate>60</g_refresh_rate>0</g_refresh_rate>";
  // The outer element does not match at first, because a tag follows its "3". A single pass would
  // leave the newly formed 30 behind the rebuilt pair.
  auto r = limitVddRefreshRates(text);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.text, "\r\n\t\t<g_refresh_rate>60</g_refresh_rate>\r\n\t\t<g_refresh_rate>120</g_refresh_rate>");
  EXPECT_FALSE(limitVddRefreshRates(r.text).changed);
}

TEST(VddPatterns, WhiteSpaceInFrontOfAMatchStopsAtThePreviousMatch) {
  rateScanner s("<g_refresh_rate>1</g_refresh_rate>  <g_refresh_rate>2</g_refresh_rate>");
  rateMatch m;
  ASSERT_TRUE(s.next(m));
  EXPECT_EQ(m.start, 0u);
  ASSERT_TRUE(s.next(m));
  // The first element is 16 + 1 + 17 = 34 characters long, so start points at the two spaces after
  // it, while element leaves them out. Matches can therefore touch but not overlap, and cutting
  // from start removes the space as well.
  EXPECT_EQ(m.start, 34u);
  EXPECT_EQ(m.element, "<g_refresh_rate>2</g_refresh_rate>");
  EXPECT_FALSE(s.next(m));
}

}  // namespace
}  // namespace ombrix::display
