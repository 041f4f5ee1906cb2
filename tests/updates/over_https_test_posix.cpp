// The updater over the real HTTPS client against a local feed and a stand-in GitHub with a test CA.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/sha256.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "support/tls_server.h"
#include "support/tempdir.h"
#include "updates/updater.h"

namespace ombrix::updates {
namespace {

using testsupport::tlsConn;
using testsupport::tlsRequest;
using testsupport::tlsServer;
using testsupport::trustedTestCA;

std::string digestOf(std::string_view data) {
  auto d = platform::sha256Digest::make();
  EXPECT_TRUE(d && d->update(data));
  return *d->finishHex();
}

TEST(OverHttps, ChecksAndDownloadsFromTheFeedAndGitHub) {
  const auto& ca = trustedTestCA();
  const std::string program(700 * 1024, 'p');
  std::string feed;
  tlsServer srv(ca, [&](const tlsRequest& r, tlsConn& c) {
    if (r.path == "/feed.json") return c.respond(200, feed);
    if (r.path == "/repos/nefarius/ViGEmBus/releases/latest")
      return c.respond(200, R"({"tag_name":"v1.23.0","assets":[{"name":"ViGEmBus_1.23.0_x64.exe",)"
                            R"("browser_download_url":"https://localhost/x","digest":"sha256:00"}]})");
    if (r.path == "/host.exe") return c.respond(200, program);
    if (r.path == "/cut.exe") {
      (void)c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(program.size()) + "\r\n\r\n");
      (void)c.write(program.substr(0, 300 * 1024));
      return;  // the connection ends early
    }
    c.respond(404, "");
  });
  feed = R"({"agent":{"version":"0.11.0","url":")" + srv.url("/agent.exe") + R"(","sha256":"aa"},)" +
         R"("host":{"version":"0.6.0","url":")" + srv.url("/host.exe") + R"(","sha256":")" + digestOf(program) + R"("}})";
  Config cfg;
  cfg.UpdateFeed = srv.url("/feed.json");
  testsupport::memoryLog log;
  testsupport::FakeClock clock;
  updater u(cfg, log, http::systemHttpsClientOps(), clock, githubHosts{srv.url(""), srv.url("")});

  auto l = u.check(Context::background(), false);
  EXPECT_TRUE(l.Errors.empty()) << (l.Errors.empty() ? "" : l.Errors[0]);
  ASSERT_TRUE(l.Host && l.Agent && l.Gamepad);
  EXPECT_EQ(l.Gamepad->Version, "1.23.0");
  EXPECT_EQ(l.Gamepad->SHA256, "00");

  testing::tempDir dir;
  const std::string dest = dir.file("ombrix-host.exe");
  ASSERT_TRUE(platform::writeFile(dest, "old"));
  // Cut short: the old file stays.
  auto cut = u.download(Context::background(), {"0.6.0", srv.url("/cut.exe"), digestOf(program)}, dest, 0.8);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(platform::fileHolds(dest, "old"));
  // Whole: in place.
  auto st = u.download(Context::background(), *l.Host, dest, 0.8);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(platform::fileHolds(dest, program));
}

}  // namespace
}  // namespace ombrix::updates
