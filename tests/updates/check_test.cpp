// The update check: the feed's entries, GitHub's latest release and its fallback, the hour's cache,
// and GET /v1/updates.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/timefmt.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "support/recorder.h"
#include "updates/api.h"
#include "updates/gamepad_driver.h"
#include "updates/updater.h"
#include "updates/fake_https.h"

namespace ombrix::updates {
namespace {

using testsupport::fakeHttps;
using testsupport::fakeReply;

// The fake matches whole URLs, so this text must be the same in the Config, in the table and in
// the expected errors.
const std::string kFeed = "https://feed.test/ombrix/feed.json";
const std::string kGitHubLatest = "https://api.github.com/repos/nefarius/ViGEmBus/releases/latest";
// Sixteen hex digits repeated four times make 64, the length of a SHA-256 in hex. Nothing here
// downloads, so it need not be the sum of any real file.
const std::string kDigits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Both arguments go in as raw JSON, which lets a row pass "null" in place of an entry. The extra
// member "other" is there so that each check also has to pass over a name it does not use.
std::string feedJSON(const std::string& agent, const std::string& host) {
  return "{\"agent\":" + agent + ",\"host\":" + host + ",\"other\":1}";
}
// Nothing is escaped, here or in the builders below, so a quote or backslash in an argument would
// break the JSON.
std::string entry(const std::string& v, const std::string& url, const std::string& sha) {
  return "{\"version\":\"" + v + "\",\"url\":\"" + url + "\",\"sha256\":\"" + sha + "\"}";
}
// The assets argument is the inside of the array: one object, or several joined by commas as in
// the row with three assets.
std::string githubJSON(const std::string& tag, const std::string& assets) {
  return "{\"tag_name\":\"" + tag + "\",\"assets\":[" + assets + "]}";
}
std::string asset(const std::string& name, const std::string& url, const std::string& digest) {
  return "{\"name\":\"" + name + "\",\"browser_download_url\":\"" + url + "\",\"digest\":\"" + digest + "\"}";
}
// The name carries both "x64" and ".exe", and the digest has the "sha256:" prefix that the
// expected releases no longer show. It uses kDigits, which has to stay above it: globals of one
// file are initialised in the order they are written.
const std::string kGoodAsset = asset("ViGEmBus_1.23.0_x64_x86_arm64.exe", "https://github.com/dl/v.exe", "sha256:" + kDigits);

struct fixture {
  explicit fixture(std::string feed = kFeed) {
    Config cfg;
    cfg.UpdateFeed = std::move(feed);
    net = std::make_shared<fakeHttps::state>();
    u = std::make_unique<updater>(cfg, log, fakeHttps(net).ops(), clock);
    net->set(kFeed, {200, feedJSON(entry("0.11.0", "https://dl.test/agent.exe", kDigits),
                                   entry("0.5.0", "https://dl.test/host.exe", kDigits))});
    net->set(kGitHubLatest, {200, githubJSON("v1.23.0", kGoodAsset)});
  }
  testsupport::memoryLog log;
  testsupport::FakeClock clock;
  std::shared_ptr<fakeHttps::state> net;
  std::unique_ptr<updater> u;
};

TEST(Check, AFullFeedAndGitHubGiveEveryComponentAndNoErrors) {
  fixture f;
  // Not forced, yet it reaches out, because a new updater has nothing cached.
  auto l = f.u->check(Context::background(), false);
  ASSERT_TRUE(l.Agent && l.Host && l.Gamepad);
  EXPECT_EQ(*l.Agent, (release{"0.11.0", "https://dl.test/agent.exe", kDigits}));
  EXPECT_EQ(*l.Host, (release{"0.5.0", "https://dl.test/host.exe", kDigits}));
  // Two things were cut on the way: the tag "v1.23.0" lost its "v", and the digest lost its
  // "sha256:" prefix.
  EXPECT_EQ(*l.Gamepad, (release{"1.23.0", "https://github.com/dl/v.exe", kDigits}));
  EXPECT_TRUE(l.Errors.empty());
  EXPECT_EQ(l.CheckedAt, formatRFC3339Nano(f.clock.wallNow()));
  // The feed is fetched once per component, with the two headers.
  EXPECT_EQ(f.net->countOf(kFeed), 2u);
  // This walks every request, so the GitHub one must carry the same headers as those to the feed.
  for (const auto& [url, h] : f.net->requests) {
    EXPECT_EQ(h.get("User-Agent"), "Ombrix-Agent/0.10.3") << url;
    EXPECT_EQ(h.get("Cache-Control"), "no-cache") << url;
  }
}

// The feed's two entries are judged apart from each other: a bad agent entry costs only the agent,
// while a reply that is no use at all is reported once for each. The driver comes from GitHub and
// has to be found in every row.
TEST(Check, FeedProblemsAreListedWithTheirComponent) {
  struct row {
    const char* name;
    fakeReply feed;
    std::vector<std::string> errors;
  };
  // 5u << 20 is 5,242,880 characters inside a well-formed array. Read whole it would parse, though
  // it holds no entries, so a malformed reply can only come from the cut at 4 MiB, which is
  // 4,194,304 bytes.
  std::string big = "[\"" + std::string(5u << 20, 'x') + "\"]";
  const row rows[] = {
      {"empty agent sha256",
       {200, feedJSON(entry("0.11.0", "https://dl.test/a", ""), entry("0.5.0", "https://dl.test/h", kDigits))},
       {"agent: feed has no complete agent entry"}},
      {"plain http host",
       {200, feedJSON(entry("0.11.0", "https://dl.test/a", kDigits), entry("0.5.0", "http://dl.test/h", kDigits))},
       {"host: host download must use https"}},
      {"https in capitals",
       {200, feedJSON(entry("0.11.0", "HTTPS://dl.test/a", kDigits), "null")},
       {"agent: agent download must use https", "host: feed has no complete host entry"}},
      {"members missing", {200, "{}"}, {"agent: feed has no complete agent entry", "host: feed has no complete host entry"}},
      {"bad status",
       {503, "down"},
       {"agent: " + kFeed + " answered 503", "host: " + kFeed + " answered 503"}},
      {"not JSON", {200, "<html>"}, {"agent: invalid character '<' looking for beginning of value",
                                     "host: invalid character '<' looking for beginning of value"}},
  };
  for (const auto& r : rows) {
    // A new updater for each row, so that no row is answered from the cache of the one before.
    fixture f;
    f.net->set(kFeed, r.feed);
    auto l = f.u->check(Context::background(), true);
    EXPECT_EQ(l.Errors, r.errors) << r.name;
    EXPECT_TRUE(l.Gamepad.has_value()) << r.name;
  }
  // Over 4 MiB: cut at the cap and refused as malformed; the transfer ends there.
  fixture f;
  f.net->set(kFeed, {200, big});
  auto l = f.u->check(Context::background(), true);
  ASSERT_EQ(l.Errors.size(), 2u);
  // Only the prefix is compared; the rest is the JSON reader's wording for wherever the cut fell.
  EXPECT_TRUE(l.Errors[0].starts_with("agent: ")) << l.Errors[0];
  EXPECT_FALSE(l.Agent.has_value());
  EXPECT_FALSE(l.Host.has_value());
}

TEST(Check, AnUnreachableFeedLeavesBothComponentsOut) {
  fixture f;
  // A URL without a reply makes the fake fail as if the name did not resolve. GitHub still
  // answers, so exactly two errors are left.
  f.net->drop(kFeed);
  auto l = f.u->check(Context::background(), true);
  EXPECT_FALSE(l.Agent || l.Host);
  ASSERT_EQ(l.Errors.size(), 2u);
  EXPECT_EQ(l.Errors[0], "agent: Get \"" + kFeed + "\": Could not resolve host: feed.test");
  EXPECT_EQ(l.Errors[1], "host: Get \"" + kFeed + "\": Could not resolve host: feed.test");
}

// A feed address with a user and password in it is shown without them.
TEST(Check, ErrorsHideTheFeedAddressCredentials) {
  const std::string feed = "https://ann:s3cr3t@feed.test/ombrix/feed.json";
  const std::string shown = "https://(hidden)@feed.test/ombrix/feed.json";
  fixture f(feed);
  f.net->set(feed, {503, "down"});
  auto l = f.u->check(Context::background(), true);
  EXPECT_EQ(l.Errors, (std::vector<std::string>{"agent: " + shown + " answered 503", "host: " + shown + " answered 503"}));
  f.net->drop(feed);
  l = f.u->check(Context::background(), true);
  ASSERT_EQ(l.Errors.size(), 2u);
  EXPECT_TRUE(l.Errors[0].starts_with("agent: Get \"" + shown + "\": ")) << l.Errors[0];
}

// The driver is the one component with a built-in release to fall back on. It is therefore present
// in every row, and a failure shows only as an error beside it.
TEST(Check, GitHubReleasesAndTheirFallback) {
  struct row {
    const char* name;
    std::optional<fakeReply> github;  // none: unreachable
    release want;
    std::string error;  // the gamepad error, empty for none
  };
  // The built-in release has no checksum, and the empty string here stands for that.
  const release fallback{"1.22.0",
                         "https://github.com/nefarius/ViGEmBus/releases/download/v1.22.0/ViGEmBus_1.22.0_x64_x86_arm64.exe", ""};
  // Tags lose their leading v's in either case, so "vV1.24" gives "1.24". Of the digests only the
  // lower-case "sha256:" prefix is removed; "SHA256:ab" stays as it is. With three assets the
  // arm64 one is passed over and the second wins over the third, since "X64.EXE" matches without
  // regard to case and the first match is taken. An .msi does not match even with x64 in its name.
  const row rows[] = {
      {"v tag and digest", fakeReply{200, githubJSON("v1.23.0", kGoodAsset)}, {"1.23.0", "https://github.com/dl/v.exe", kDigits}, ""},
      {"every leading v or V", fakeReply{200, githubJSON("vV1.24", kGoodAsset)}, {"1.24", "https://github.com/dl/v.exe", kDigits}, ""},
      {"digest of another kind stays whole",
       fakeReply{200, githubJSON("1.25.0", asset("ViGEmBus_1.25.0_x64.exe", "https://github.com/x", "SHA256:ab"))},
       {"1.25.0", "https://github.com/x", "SHA256:ab"}, ""},
      {"first matching asset, letter case ignored",
       fakeReply{200, githubJSON("v2.0", asset("ViGEmBus_2.0_arm64.exe", "https://github.com/arm", "") + "," +
                                             asset("vigembus_2.0_X64.EXE", "https://github.com/one", "") + "," +
                                             asset("ViGEmBus_2.0_x64.exe", "https://github.com/two", ""))},
       {"2.0", "https://github.com/one", ""}, ""},
      {"no matching asset",
       fakeReply{200, githubJSON("v3.0", asset("ViGEmBus_3.0_x64.msi", "https://github.com/m", ""))}, fallback,
       "gamepad: no matching download in nefarius/ViGEmBus v3.0"},
      {"rate limited", fakeReply{403, "{}"}, fallback, "gamepad: " + kGitHubLatest + " answered 403"},
      {"unreachable", std::nullopt, fallback, "gamepad: Get \"" + kGitHubLatest + "\": Could not resolve host: api.github.com"},
  };
  for (const auto& r : rows) {
    fixture f;
    if (r.github) {
      f.net->set(kGitHubLatest, *r.github);
    } else {
      f.net->drop(kGitHubLatest);
    }
    auto l = f.u->check(Context::background(), true);
    // This has to be an ASSERT, since the next lines read through the optional.
    ASSERT_TRUE(l.Gamepad) << r.name;
    EXPECT_EQ(*l.Gamepad, r.want) << r.name;
    if (r.error.empty()) {
      EXPECT_TRUE(l.Errors.empty()) << r.name;
    } else {
      // The feed is healthy in each row, so the gamepad error must be the whole list.
      EXPECT_EQ(l.Errors, std::vector<std::string>{r.error}) << r.name;
    }
    // Its JSON leaves an empty checksum out.
    auto j = toJSON(*l.Gamepad);
    EXPECT_EQ(j.contains("sha256"), !r.want.SHA256.empty()) << r.name;
  }
}

// A missing feed is a setting and not a failure: the two components are left out without an error,
// and the single request is the one to GitHub.
TEST(Check, WithoutAFeedOnlyTheControllerDriverIsAsked) {
  fixture f("");
  auto l = f.u->check(Context::background(), false);
  EXPECT_FALSE(l.Agent || l.Host);
  EXPECT_TRUE(l.Gamepad);
  EXPECT_TRUE(l.Errors.empty());
  EXPECT_EQ(f.net->count(), 1u);
}

TEST(Check, ResultsAreKeptForAnHourOnTheMonotonicClock) {
  fixture f;
  auto first = f.u->check(Context::background(), false);
  // The number of requests one full check makes, three with this fixture. The counts below are
  // multiples of it, so they show how many checks really went out.
  size_t asked = f.net->count();
  f.clock.advance(std::chrono::minutes(59));
  f.clock.stepWall(std::chrono::hours(5));  // a clock step does not age the cache
  auto second = f.u->check(Context::background(), false);
  EXPECT_EQ(second.CheckedAt, first.CheckedAt);
  EXPECT_EQ(f.net->count(), asked);

  // Forcing skips a cache that is still fresh. The wall clock has moved since the first check, so
  // a new CheckedAt proves a new result.
  auto forced = f.u->check(Context::background(), true);
  EXPECT_NE(forced.CheckedAt, first.CheckedAt);
  EXPECT_EQ(f.net->count(), 2 * asked);

  // 59 minutes after the forced check but 118 after the first: a hit here shows that the forced
  // result replaced the cached one and started a new hour.
  f.clock.advance(std::chrono::minutes(59));
  EXPECT_EQ(f.u->check(Context::background(), false).CheckedAt, forced.CheckedAt);
  // Now exactly 60 minutes after the forced check. The entry is already too old, so it is fresh
  // only while its age is below one hour.
  f.clock.advance(std::chrono::minutes(1));
  auto expired = f.u->check(Context::background(), false);
  EXPECT_NE(expired.CheckedAt, forced.CheckedAt);
  EXPECT_EQ(f.net->count(), 3 * asked);

  f.u->clearLatest();
  EXPECT_EQ(f.u->check(Context::background(), false).CheckedAt, expired.CheckedAt);  // same wall time, asked again
  // The clock stood still between the last two checks, so CheckedAt cannot tell them apart; only
  // the count shows that clearing the result led to a new round.
  EXPECT_EQ(f.net->count(), 4 * asked);
}

// A caller that gives up still leaves a result behind, and later callers get it, failures
// included, until it expires, is cleared or a check is forced.
TEST(Check, APartialResultOfAnEndedContextIsCachedWithItsFailures) {
  fixture f;
  auto [ctx, cancel] = withCancel(Context::background());
  // Cancelled before the check starts. The fake notes a request before it looks at the context, so
  // even these failed requests are counted.
  cancel();
  auto l = f.u->check(ctx, false);
  EXPECT_FALSE(l.Agent || l.Host);
  ASSERT_EQ(l.Errors.size(), 3u);
  EXPECT_EQ(l.Errors[2], "gamepad: Get \"" + kGitHubLatest + "\": context canceled");
  // The fallback release is given for a cancelled request too, as it is for any other failure to
  // reach GitHub.
  EXPECT_EQ(l.Gamepad->Version, "1.22.0");
  size_t asked = f.net->count();
  // This context is live and both sources would answer, so the same errors and an unchanged count
  // can only come from the cache.
  auto again = f.u->check(Context::background(), false);
  EXPECT_EQ(again.Errors, l.Errors);
  EXPECT_EQ(f.net->count(), asked);
}

// Runs the handler once, without a server, and returns the parsed body. The handler gets its own
// cfg, apart from the one the fixture gave the updater, so a test has to set UpdateFeed alike in
// both. Every request is expected to answer 200 with JSON.
json::object getUpdates(fixture& f, const std::string& query, std::string installedHost, bool gamepad, const Config& cfg) {
  endpointParts p{f.log, cfg, *f.u, [installedHost] { return installedHost; }, [gamepad] { return gamepad; }};
  testsupport::responseRecorder w;
  http::Request r;
  r.method = "GET";
  r.path = "/v1/updates";
  r.rawQuery = query;
  handleCheckUpdates(p, w, r);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.sentHeader.get("Content-Type"), "application/json");
  auto v = json::parseObject(w.body);
  EXPECT_TRUE(v) << w.body;
  // An unreadable body has already failed the EXPECT above; the empty object only gives the
  // function something to return.
  return v ? *v : json::object{};
}

TEST(CheckEndpoint, ListsWhatIsInstalledWhatIsNewerAndTheLatestCheck) {
  struct row {
    const char* name;
    std::string feedAgent, feedHost, installedHost;
    bool gamepad;
    std::string wantAvailable;
  };
  const row rows[] = {
      {"both newer", "0.11.0", "0.6.0", "0.5.0", true, R"({"agent":"0.11.0","host":"0.6.0"})"},
      {"host equal to the installed one", "0.11.0", "0.5.0", "0.5.0", false, R"({"agent":"0.11.0"})"},
      {"agent equal, host older", "0.10.3", "0.4.9", "0.5.0", false, R"({})"},
      {"equal after padding", "0.10.3.0", "0.5", "0.5.0", false, R"({})"},
  };
  for (const auto& r : rows) {
    fixture f;
    f.net->set(kFeed, {200, feedJSON(entry(r.feedAgent, "https://dl.test/a", kDigits),
                                     entry(r.feedHost, "https://dl.test/h", kDigits))});
    Config cfg;
    cfg.UpdateFeed = kFeed;
    auto o = getUpdates(f, "", r.installedHost, r.gamepad, cfg);
    // The encoded text is compared, so the order of the members matters. Without the driver the
    // "gamepad" member is absent, not false or empty.
    std::string installed = r.gamepad ? R"({"agent":"0.10.3","host":")" + r.installedHost + R"(","gamepad":"installed"})"
                                      : R"({"agent":"0.10.3","host":")" + r.installedHost + R"("})";
    EXPECT_EQ(json::encode(o["installed"]), installed) << r.name;
    EXPECT_EQ(json::encode(o["available"]), r.wantAvailable) << r.name;
    // True even in the rows where nothing is available: it follows from having a feed, not from
    // having found something newer.
    EXPECT_EQ(o["can_update"], json::value(true)) << r.name;
    auto& latest = o["latest"].as_object();
    EXPECT_EQ(json::encode(latest["agent"]),
              R"({"version":")" + r.feedAgent + R"(","url":"https://dl.test/a","sha256":")" + kDigits + R"("})");
    EXPECT_FALSE(latest.contains("errors")) << r.name;
  }
}

// The driver is not installed here and its latest release is known, yet "available" stays empty:
// the driver shows up under "latest" only.
TEST(CheckEndpoint, WithoutAFeedOnlyTheDriverIsListedAndNothingCanUpdate) {
  fixture f("");
  auto o = getUpdates(f, "", "0.5.0", false, Config{});
  EXPECT_EQ(json::encode(o["available"]), "{}");
  EXPECT_EQ(o["can_update"], json::value(false));
  auto& latest = o["latest"].as_object();
  std::vector<std::string> keys;
  for (const auto& kv : latest) keys.emplace_back(kv.key());
  // The whole list of names in order, which also proves that agent, host and errors are left out
  // instead of being sent empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"gamepad", "checked_at"}));
}

TEST(CheckEndpoint, OnlyForceEqualToOneReachesOutAgain) {
  fixture f;
  Config cfg;
  cfg.UpdateFeed = kFeed;
  (void)getUpdates(f, "", "0.5.0", false, cfg);
  size_t asked = f.net->count();
  // The first request filled the cache and the fake clock does not move, so a rise in the count
  // could only mean that one of these values was taken as force. "true" and "01" are not: the text
  // must be exactly "1".
  for (const char* q : {"", "force=0", "force=true", "force=01"}) (void)getUpdates(f, q, "0.5.0", false, cfg);
  EXPECT_EQ(f.net->count(), asked);
  (void)getUpdates(f, "force=1", "0.5.0", false, cfg);
  EXPECT_EQ(f.net->count(), 2 * asked);
}

}  // namespace
}  // namespace ombrix::updates
