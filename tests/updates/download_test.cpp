// The verified download: pieces through SHA-256 into ".part", the checksum compare, progress, and
// what stays on disk when something goes wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "platform/sha256.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "updates/fake_https.h"
#include "support/tempdir.h"
#include "updates/updater.h"

namespace ombrix::updates {
namespace {

using testsupport::fakeHttps;
using testsupport::fakeReply;

const std::string kURL = "https://dl.test/ombrix-host.exe";

// Gives the tests below their expected sums. KnownDigests checks it against fixed values, so they
// do not rest on this helper alone.
std::string sha256Of(std::string_view data) {
  auto d = platform::sha256Digest::make();
  EXPECT_TRUE(d);
  EXPECT_TRUE(d->update(data));
  auto hex = d->finishHex();
  EXPECT_TRUE(hex);
  return hex ? *hex : "";
}

std::string upper(std::string s) {
  // The detour through unsigned char is needed because toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A body that is not the same in every piece, a bit over three pieces long.
std::string payload() {
  // 798,777 bytes: three pieces of 262,144 and a rest of 12,345, so the last, short piece has to
  // be written and hashed as well.
  std::string s(3 * 256 * 1024 + 12345, '\0');
  // i * 131 alone repeats every 256 bytes, which would make all the full pieces equal. The i / 7
  // term shifts them against each other, so a piece lost, doubled or out of order changes the
  // digest.
  for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

struct downloadFixture {
  downloadFixture() {
    net = std::make_shared<fakeHttps::state>();
    u = std::make_unique<updater>(Config{}, log, fakeHttps(net).ops(), clock);
    dest = dir.file("ombrix-host.exe");
  }
  testsupport::memoryLog log;
  testsupport::FakeClock clock;
  std::shared_ptr<fakeHttps::state> net;
  std::unique_ptr<updater> u;
  testing::tempDir dir;
  std::string dest;
};

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fed in pieces, the same digest.
  auto d = platform::sha256Digest::make();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->update("a"));
  ASSERT_TRUE(d->update("bc"));
  EXPECT_EQ(*d->finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Download, AMatchingChecksumInEitherCasePutsTheFileInPlace) {
  const std::string body = payload();
  for (const std::string& sum : {sha256Of(body), upper(sha256Of(body))}) {
    downloadFixture f;
    ASSERT_TRUE(platform::writeFile(f.dest, "old program"));
    f.net->set(kURL, {200, body});
    auto st = f.u->download(Context::background(), {"0.6.0", kURL, sum}, f.dest, 0.8);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_TRUE(platform::fileHolds(f.dest, body));
    EXPECT_FALSE(platform::fileExists(f.dest + ".part"));
    EXPECT_DOUBLE_EQ(f.u->currentStatus().Progress, 0.8);
    ASSERT_EQ(f.net->requests.size(), 1u);
    EXPECT_EQ(f.net->requests[0].second.get("User-Agent"), "Ombrix-Agent/0.10.3");
  }
}

TEST(Download, AMismatchRemovesThePartFileAndKeepsTheOldOne) {
  downloadFixture f;
  ASSERT_TRUE(platform::writeFile(f.dest, "old program"));
  f.net->set(kURL, {200, payload()});
  auto st = f.u->download(Context::background(), {"0.6.0", kURL, sha256Of("something else")}, f.dest, 0.8);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "the download did not pass its integrity check");
  EXPECT_FALSE(platform::fileExists(f.dest + ".part"));
  EXPECT_TRUE(platform::fileHolds(f.dest, "old program"));
}

TEST(Download, ProgressFollowsAnAnnouncedLengthOnly) {
  const std::string body = payload();
  for (bool announced : {true, false}) {
    downloadFixture f;
    f.net->set(kURL, {200, body, announced});
    f.u->setStatus([](updateStatus& s) { s.Progress = 0; });
    std::vector<double> seen;
    f.net->afterChunk = [&] {
      double p = f.u->currentStatus().Progress;
      if (seen.empty() || seen.back() != p) seen.push_back(p);
    };
    // The fake hands over 64 KiB at a time; the progress moves after each whole 256 KiB piece is on disk
    // (written on the download's own thread, so a look between chunks may see any of them).
    auto st = f.u->download(Context::background(), {"1", kURL, sha256Of(body)}, f.dest, 0.8);
    ASSERT_TRUE(st) << st.error().text();
    const double len = static_cast<double>(body.size());
    std::vector<double> allowed = {0.0};
    if (announced) {
      for (int pieces = 1; pieces <= 3; pieces++) allowed.push_back(pieces * 256 * 1024 * 0.8 / len);
      allowed.push_back(0.8);
    }
    for (size_t i = 0; i < seen.size(); i++) {
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), seen[i]), allowed.end()) << seen[i];
      if (i > 0) {
        EXPECT_GT(seen[i], seen[i - 1]);
      }
    }
    EXPECT_DOUBLE_EQ(f.u->currentStatus().Progress, announced ? 0.8 : 0.0) << announced;
  }
}

TEST(Download, WithoutAChecksumOnlyHttpsIsFetched) {
  downloadFixture f;
  const std::string plain = "http://dl.test/ViGEmBus-setup.exe";
  f.net->set(plain, {200, "installer"});
  auto st = f.u->download(Context::background(), {"1.22.0", plain, ""}, f.dest, 0.8);
  ASSERT_FALSE(st);
  EXPECT_EQ(f.net->count(), 0u);
  EXPECT_FALSE(platform::fileExists(f.dest + ".part"));
  // Over https the same release is taken as downloaded.
  f.net->set(kURL, {200, "installer"});
  ASSERT_TRUE(f.u->download(Context::background(), {"1.22.0", kURL, ""}, f.dest, 0.8));
  EXPECT_TRUE(platform::fileHolds(f.dest, "installer"));
}

TEST(Download, ABadStatusWritesNothing) {
  downloadFixture f;
  ASSERT_TRUE(platform::writeFile(f.dest, "old program"));
  f.net->set(kURL, {404, "not here"});
  auto st = f.u->download(Context::background(), {"1", kURL, sha256Of("not here")}, f.dest, 0.8);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "server answered 404");
  EXPECT_FALSE(platform::fileExists(f.dest + ".part"));
  EXPECT_TRUE(platform::fileHolds(f.dest, "old program"));
}

TEST(Download, AnInterruptedDownloadLeavesTheOldFileAndThePart) {
  downloadFixture f;
  ASSERT_TRUE(platform::writeFile(f.dest, "old program"));
  std::string body = payload();
  fakeReply cut(200, body.substr(0, 300 * 1024));
  cut.cutAfterBody = "unexpected EOF";
  f.net->set(kURL, cut);
  auto st = f.u->download(Context::background(), {"1", kURL, sha256Of(body)}, f.dest, 0.8);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Get \"" + kURL + "\": unexpected EOF");
  EXPECT_TRUE(platform::fileHolds(f.dest, "old program"));
  EXPECT_TRUE(platform::fileExists(f.dest + ".part"));
  // The next try overwrites the ".part" and succeeds.
  f.net->set(kURL, {200, body});
  ASSERT_TRUE(f.u->download(Context::background(), {"1", kURL, sha256Of(body)}, f.dest, 0.8));
  EXPECT_TRUE(platform::fileHolds(f.dest, body));
  EXPECT_FALSE(platform::fileExists(f.dest + ".part"));
}

TEST(Download, AFolderThatCannotBeWrittenFailsBeforeAnyByteIsKept) {
  downloadFixture f;
  f.net->set(kURL, {200, "x"});
  auto st = f.u->download(Context::background(), {"1", kURL, sha256Of("x")}, f.dir.file("missing/ombrix-host.exe"), 0.8);
  ASSERT_FALSE(st);
  EXPECT_FALSE(platform::fileExists(f.dir.file("missing/ombrix-host.exe")));
}

}  // namespace
}  // namespace ombrix::updates
