#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/strings.h"
#include "base/timefmt.h"
#include "status/diagnostics.h"
#include "status/log_tail.h"
#include "support/recorder.h"

namespace ombrix::status {
namespace {

namespace fs = std::filesystem;

// The Host subfolder is made up front because write opens a stream, which creates no folders;
// without it host.log would be missing with no error shown.
struct dataFolder {
  dataFolder() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("ombrix-diag-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path / "Host");
  }
  ~dataFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Binary mode keeps line ends as given on every platform, so the \r\n in the agent log of the
  // full-report test reaches the reader unchanged.
  void write(const fs::path& rel, const std::string& data) const { std::ofstream(path / rel, std::ios::binary) << data; }
  std::string file(const fs::path& rel) const { return (path / rel).string(); }
  fs::path path;
};

// A box with every source answering; each test changes what it looks at.
struct fakeBox {
  Config cfg;
  TimePoint started = SysClock::from_time_t(1700000000);
  linkView link;
  std::vector<wakeAdapter> wake;
  // An error unless a test sets an object, so the reports here show the failure text by default.
  Result<json::object> health = fail("Ombrix Host is not answering: dial tcp 127.0.0.1:47810: connection refused");
  // Copied from the context each probe receives. Both are empty until a report has been built, and
  // each further report overwrites them.
  std::optional<SteadyClock::time_point> gamepadDeadline, healthDeadline;
  std::vector<std::string> calls;

  // The lambdas hold this, so the box must outlive the parts. calls is not cleared between
  // reports: a test that builds two finds the entries of both.
  diagnosticsParts parts(const std::string& dataDir) {
    diagnosticsSources s;
    s.hostName = [this] { calls.push_back("hostName"); return std::string("BOX-1"); };
    s.windowsVersion = [this] { calls.push_back("windowsVersion"); return std::string("Windows 11 Pro 23H2 (build 22631)"); };
    s.hostVersion = [this] { calls.push_back("hostVersion"); return std::string("0.4.1"); };
    s.gamepadDriverInstalled = [this] { calls.push_back("gamepadDriverInstalled"); return false; };
    s.settings = [this] { calls.push_back("settings"); return boxSettings{15}; };
    s.updateStatus = [this] {
      calls.push_back("updateStatus");
      return updates::updateStatus{"running", "host", "downloading", 0.25, "0.5.0"};
    };
    s.link = [this] { calls.push_back("link"); return link; };
    s.wakeAdapters = [this](const Config& c) {
      calls.push_back("wakeAdapters:" + c.BoxIP);
      return wake;
    };
    s.gamepadDriverState = [this](const Context& ctx) {
      calls.push_back("gamepadDriverState");
      gamepadDeadline = ctx.deadline();
      return std::string("Service: not installed");
    };
    s.hostSnapshot = [this] {
      calls.push_back("hostSnapshot");
      // The members go in unsorted, while the report is expected to list them by name: embedded,
      // pid, running, starts.
      json::object o;
      o["running"] = true;
      o["embedded"] = true;
      o["starts"] = 3;
      o["pid"] = 4242;
      return o;
    };
    s.hostHealth = [this](const Context& ctx) {
      calls.push_back("hostHealth");
      healthDeadline = ctx.deadline();
      return health;
    };
    return {cfg, started, dataDir, std::move(s)};
  }
};

// Keeps what stands before the log sections. Without that title find gives npos, and substr then
// returns the whole report.
std::string head(const std::string& report) { return report.substr(0, report.find("\n===== Agent log")); }

TEST(Diagnostics, TheWholeReportInItsOrder) {
  dataFolder data;
  // Two rules in one file: the \r before the line end is dropped, and the line with PASSWORD= is
  // replaced as a whole by kHiddenLine.
  data.write("agent.log", "2026/12/20 10:00:00 agent: start\r\n2026/12/20 10:00:01 host: PASSWORD=x\n");
  data.write("update.log", "u1\n");
  data.write(fs::path("Host") / "host.log", "h1\nh2\n");
  fakeBox box;
  // The report shows only that an address is set, as true, and not the address itself.
  box.cfg.UpdateFeed = "https://updates.example/feed.json";
  // The quotes in the description test the escaping: the Thunderbolt line is expected with the
  // name in quotes and the inner ones as \", while network adapters are printed without quotes.
  box.link.adapter = adapterInfo{7, "Ethernet 3", "Thunderbolt(TM) Networking \"Bridge\"", true,
                                 {IPv4{10, 77, 0, 1}, IPv4{169, 254, 3, 4}}, {}};
  box.link.lastLinkUp = SysClock::from_time_t(1700000100);
  box.link.lastErr = "link: set address: exit status 1";
  box.wake = {{"Ethernet", "Intel(R) Ethernet I219-V", "00:1a:2b:3c:4d:5e", false, true, {"192.168.1.20"}},
              {"Wi-Fi", "Intel(R) Wi-Fi 6 AX201", "00:aa:bb:cc:dd:ee", true, false, {}}};
  // Health goes on one line, sorted by name at each level, unlike the indented JSON of the
  // snapshot. The values cover the special forms: null becomes <nil> and 15000000 becomes 1.5e+07,
  // while 2 and 59.94 stay as they are.
  json::object h;
  h["status"] = "ok";
  h["paired_clients"] = 2;
  h["clients"] = json::array{"mac-1", true};
  h["stream"] = json::object{{"fps", 59.94}, {"active", nullptr}, {"bitrate", 15000000}};
  box.health = h;

  std::string report = diagnosticsReport(box.parts(data.path.string()), Context::background());
  std::string setupPath = data.file("setup.log");
  std::string want =
      "Box: BOX-1\n"
      "System: Windows 11 Pro 23H2 (build 22631) (amd64)\n"
      "Ombrix Agent: 0.10.3, running since " + formatRFC3339(box.started) + "\n"
      "Ombrix streamer: 0.4.1\n"
      "Controller driver (ViGEmBus): false\n"
      "Update address set: true\n"
      "Settings: {UnpluggedSleepMinutes:15}\n"
      "Update status: {State:running Component:host Message:downloading Progress:0.25 Version:0.5.0}\n"
      "Thunderbolt adapter: \"Thunderbolt(TM) Networking \\\"Bridge\\\"\" (Ethernet 3) up=true "
      "addresses=[10.77.0.1 169.254.3.4]\n"
      "Mac last plugged in: " + formatRFC3339(box.link.lastLinkUp) + "\n"
      "Last error: link: set address: exit status 1\n"
      "Network adapter: Ethernet (Intel(R) Ethernet I219-V) mac=00:1a:2b:3c:4d:5e wireless=false up=true "
      "ip=[192.168.1.20]\n"
      "Network adapter: Wi-Fi (Intel(R) Wi-Fi 6 AX201) mac=00:aa:bb:cc:dd:ee wireless=true up=false ip=[]\n"
      "\n===== Controller driver (ViGEmBus) =====\n"
      "Service: not installed\n"
      "\n===== Ombrix Host =====\n"
      "{\n  \"embedded\": true,\n  \"pid\": 4242,\n  \"running\": true,\n  \"starts\": 3\n}\n"
      "health: map[clients:[mac-1 true] paired_clients:2 status:ok stream:map[active:<nil> bitrate:1.5e+07 fps:59.94]]\n"
      "\n===== Agent log (" + data.file("agent.log") + ") =====\n"
      "2026/12/20 10:00:00 agent: start\n" + std::string(kHiddenLine) + "\n"
      "\n===== Update log (" + data.file("update.log") + ") =====\n"
      "u1\n"
      "\n===== Setup log (" + setupPath + ") =====\n"
      "(not available: open " + setupPath + ": ";
  // setup.log was never written, and the reason for that is worded by the system. So the report is
  // compared in two pieces, up to "open <path>: " and from the title of the host log on, leaving
  // the reason out.
  ASSERT_TRUE(report.starts_with(want)) << report;
  EXPECT_TRUE(report.ends_with("\n===== Ombrix Host log (" + data.file(fs::path("Host") / "host.log") + ") =====\nh1\nh2\n")) << report;
  // The configuration goes to the wake-adapter list; the probes run after the copied fields.
  EXPECT_EQ(box.calls, (std::vector<std::string>{"hostName", "windowsVersion", "hostVersion", "gamepadDriverInstalled",
                                                 "settings", "updateStatus", "link", "wakeAdapters:10.77.0.1",
                                                 "gamepadDriverState", "hostSnapshot", "hostHealth"}));
}

TEST(Diagnostics, AdapterPluggedInAndLastErrorLinesComeAndGo) {
  dataFolder data;
  adapterInfo down{3, "Ethernet 2", "USB4 Net", false, {}, {}};
  struct {
    const char* name;
    std::optional<adapterInfo> adapter;
    bool pluggedIn;
    std::string lastErr;
    std::vector<std::string> lines;  // the lines between the update status and the driver section
  } cases[] = {
      {"unplugged since start", std::nullopt, false, "", {"Thunderbolt adapter: not present"}},
      {"adapter down, never up", down, false, "",
       {"Thunderbolt adapter: \"USB4 Net\" (Ethernet 2) up=false addresses=[]"}},
      {"gone after a plug-in", std::nullopt, true, "",
       {"Thunderbolt adapter: not present", "Mac last plugged in: *"}},
      {"error without adapter", std::nullopt, false, "dhcp listen: address in use",
       {"Thunderbolt adapter: not present", "Last error: dhcp listen: address in use"}},
      {"everything", down, true, "api: x",
       {"Thunderbolt adapter: \"USB4 Net\" (Ethernet 2) up=false addresses=[]", "Mac last plugged in: *",
        "Last error: api: x"}},
  };
  for (const auto& c : cases) {
    fakeBox box;
    box.link.adapter = c.adapter;
    box.link.lastErr = c.lastErr;
    if (c.pluggedIn) box.link.lastLinkUp = SysClock::from_time_t(1700000500);
    std::string report = head(diagnosticsReport(box.parts(data.path.string()), Context::background()));
    // The wanted lines lie between the update status and the empty line before the driver section.
    // Moving from past the next newline skips the status line itself, and to points at the newline
    // that ends the last line, so middle has none at its end.
    auto from = report.find("Update status: ");
    auto to = report.find("\n\n===== Controller driver");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    from = report.find('\n', from) + 1;
    std::string middle = report.substr(from, to - from);
    std::vector<std::string> got;
    for (size_t at = 0; at <= middle.size();) {
      auto nl = middle.find('\n', at);
      // The last line has no newline after it, so the end of the text counts as one. at then
      // becomes size + 1, which ends the loop; an empty middle would give one empty line.
      if (nl == std::string::npos) nl = middle.size();
      got.push_back(middle.substr(at, nl - at));
      at = nl + 1;
    }
    ASSERT_EQ(got.size(), c.lines.size()) << c.name << "\n" << middle;
    for (size_t i = 0; i < got.size(); ++i) {
      // The star marks a time that is formatted here from the same 1700000500 the box was given
      // above, so the table needs no fixed time text.
      if (c.lines[i] == "Mac last plugged in: *")
        EXPECT_EQ(got[i], "Mac last plugged in: " + formatRFC3339(SysClock::from_time_t(1700000500))) << c.name;
      else
        EXPECT_EQ(got[i], c.lines[i]) << c.name;
    }
  }
}

TEST(Diagnostics, TheProbesShareOneLimitOfThreeSecondsTiedToTheRequest) {
  dataFolder data;
  fakeBox box;
  // The limit is set somewhere between before and after, so the deadline must lie between those
  // two plus 3 s, however slowly the test runs. Equal deadlines show one limit shared by both
  // probes, not 3 s for each in turn.
  auto before = SteadyClock::now();
  std::string report = diagnosticsReport(box.parts(data.path.string()), Context::background());
  auto after = SteadyClock::now();
  ASSERT_TRUE(box.gamepadDeadline && box.healthDeadline);
  EXPECT_EQ(*box.gamepadDeadline, *box.healthDeadline);
  EXPECT_GE(*box.healthDeadline, before + std::chrono::seconds(3));
  EXPECT_LE(*box.healthDeadline, after + std::chrono::seconds(3));
  EXPECT_NE(report.find("\nhealth: Ombrix Host is not answering: dial tcp 127.0.0.1:47810: connection refused\n"),
            std::string::npos);

  // A request with less time left keeps its own deadline.
  auto [req, cancel] = withTimeout(Context::background(), std::chrono::seconds(1));
  ScopedCancel guard(cancel);
  (void)diagnosticsReport(box.parts(data.path.string()), req);
  // With 1 s left on the request, the earlier end wins over the 3 s.
  EXPECT_EQ(*box.healthDeadline, *req.deadline());
}

TEST(Diagnostics, EveryLogSectionFollowsAHealthError) {
  dataFolder data;
  fakeBox box;
  box.health = fail("Ombrix Host is not answering: context deadline exceeded");
  std::string report = diagnosticsReport(box.parts(data.path.string()), Context::background());
  size_t at = report.find("\nhealth: Ombrix Host is not answering: context deadline exceeded\n");
  ASSERT_NE(at, std::string::npos);
  // The search goes on behind each title found, so the four sections must follow the health line
  // in this order.
  for (const char* title : {"Agent log", "Update log", "Setup log", "Ombrix Host log"}) {
    auto next = report.find(std::string("\n===== ") + title + " (", at);
    ASSERT_NE(next, std::string::npos) << title;
    // The title begins with a newline of its own, so the search for its end starts one further on.
    // 16 is the length of "(not available: ", compared at the start of the line below the title.
    EXPECT_EQ(report.compare(report.find('\n', next + 1) + 1, 16, "(not available: "), 0) << title;
    at = next + 1;
  }
}

// Credentials reach the report neither from the logs nor from the errors the agent keeps.
TEST(Diagnostics, CredentialsAreHiddenEverywhereInTheReport) {
  dataFolder data;
  fakeBox box;
  box.link.lastErr = "update agent: Get \"https://ann:s3cr3t@feed.example/feed.json\": refused";
  box.health = fail("Ombrix Host is not answering: Authorization: Basic YW5uOnMzY3IzdA==");
  data.write("agent.log",
             "2027/01/02 10:00:00 sent Authorization: Basic YW5uOnMzY3IzdA==\n"
             "2027/01/02 10:00:01 call with Bearer eyJ.s3cr3t.x\n"
             "2027/01/02 10:00:02 X-Ombrix-Token: 00ffs3cr3t\n"
             "2027/01/02 10:00:03 start \"ombrix.exe\" helper --port 5 --token 00ffs3cr3t --parent 1\n"
             "2027/01/02 10:00:04 GET /x?api_key=s3cr3t&y=1\n"
             "2027/01/02 10:00:05 login passwd=s3cr3t\n");
  data.write("update.log", "fetch https://ann:s3cr3t@feed.example/agent.exe\n");
  std::string report = diagnosticsReport(box.parts(data.path.string()), Context::background());
  EXPECT_EQ(report.find("s3cr3t"), std::string::npos) << report;
  EXPECT_EQ(report.find("YW5uOnMzY3IzdA"), std::string::npos) << report;
  for (const char* kept : {"Last error: update agent: Get \"https://(hidden)@feed.example/feed.json\": refused\n",
                           "health: Ombrix Host is not answering: Authorization: Basic (hidden)\n",
                           "10:00:00 sent Authorization: Basic (hidden)\n", "10:00:01 call with Bearer (hidden)\n",
                           "10:00:02 X-Ombrix-Token: (hidden)\n", "helper --port 5 --token (hidden) --parent 1\n",
                           "GET /x?api_key=(hidden)&y=1\n", "login passwd=(hidden)\n",
                           "\nfetch https://(hidden)@feed.example/agent.exe\n"})
    EXPECT_NE(report.find(kept), std::string::npos) << kept;
}

// A Latin-1 or binary log does not make the report invalid UTF-8; valid text stays as it was.
TEST(Diagnostics, TheReportIsValidUtf8WhateverTheLogsHold) {
  dataFolder data;
  fakeBox box;
  data.write("agent.log", "caf\xE9 ok\n\xFF\xFE\x01" "bin\xC3\n\xE2\x82\xAC \xC3\xA9t\xC3\xA9\n");
  data.write(fs::path("Host") / "host.log", std::string("\xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF\n"));
  std::string report = diagnosticsReport(box.parts(data.path.string()), Context::background());
  const std::string bad = "\xEF\xBF\xBD";
  EXPECT_NE(report.find("\ncaf" + bad + " ok\n" + bad + bad + "\x01" + "bin" + bad +
                        "\n\xE2\x82\xAC \xC3\xA9t\xC3\xA9\n"),
            std::string::npos)
      << report;
  // A surrogate, a code point past U+10FFFF and an overlong form: every byte becomes U+FFFD.
  EXPECT_NE(report.find("\n" + bad + bad + bad + " " + bad + bad + bad + bad + " " + bad + bad + "\n"),
            std::string::npos);
  for (size_t i = 0; i < report.size();) {
    Rune r = decodeRune(report, i);
    ASSERT_FALSE(r.cp == kRuneError && r.len == 1) << "invalid UTF-8 at byte " << i;
    i += r.len;
  }
}

TEST(Diagnostics, AlwaysPlainTextWith200) {
  dataFolder data;
  fakeBox box;
  auto parts = box.parts(data.path.string());
  testsupport::responseRecorder w;
  testsupport::fakeRequest r("GET");
  handleDiagnostics(parts, w, r.req);
  // The health probe fails and no log exists in this setup, yet the answer is a 200 with the
  // report as its body.
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.sentHeader.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(w.body.starts_with("Box: BOX-1\nSystem: ")) << w.body;
}

}  // namespace
}  // namespace ombrix::status
