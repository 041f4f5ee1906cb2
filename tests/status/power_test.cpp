#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "fakes.h"
#include "status/power.h"
#include "support/log.h"

namespace ombrix::status {
namespace {

// One recorded run. The time is taken inside the runner, so deadline minus at is the limit the
// caller had left at the start of the run, however slow the test is afterwards.
struct programCall {
  std::string program;
  std::vector<std::string> args;
  std::optional<SteadyClock::time_point> deadline;
  SteadyClock::time_point at;
};

// Records every run and answers with the given result.
struct fakeRunner {
  // Tests of a successful run leave this at its default, so a default runResult has to count as
  // success.
  platform::runResult result;
  std::vector<programCall> calls;
  // The returned lambda captures this, so the fakeRunner must stay alive and in place for as long
  // as the runner can be called.
  programRunner runner() {
    return [this](const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
      calls.push_back({program, args, ctx.deadline(), SteadyClock::now()});
      return result;
    };
  }
};

// Sets both the output and the error, because a program can print text and still fail. The
// parameters come in the opposite order to the result's members: status first, output second.
platform::runResult failed(std::string status, std::string output) {
  return {std::move(output), fail(std::move(status))};
}

TEST(StandbyTimeout, RunsPowercfgUnderThirtySeconds) {
  fakeRunner run;
  ASSERT_TRUE(setStandbyTimeout(Context::background(), 15, run.runner()));
  // Asserted rather than expected, because the lines below index calls[0].
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.calls[0].program, "powercfg.exe");
  EXPECT_EQ(run.calls[0].args, (std::vector<std::string>{"/change", "standby-timeout-ac", "15"}));
  ASSERT_TRUE(run.calls[0].deadline);
  auto left = *run.calls[0].deadline - run.calls[0].at;
  // The limit is 30 seconds. A few milliseconds pass between setting the deadline and recording
  // the call, so the remainder is slightly less, for example 29.997 s; the lower bound leaves five
  // seconds for a slow machine.
  EXPECT_GT(left, std::chrono::seconds(25));
  EXPECT_LE(left, std::chrono::seconds(30));
}

TEST(StandbyTimeout, FailureNamesTheRunAndItsOutput) {
  fakeRunner run;
  // The output starts with a line break and spaces and ends with another line break. The expected
  // error shows both ends trimmed before the text is joined to the status with a colon.
  run.result = failed("exit status 1", "\r\n  Invalid Parameters -- try \"/?\" for help\r\n");
  auto st = setStandbyTimeout(Context::background(), 0, run.runner());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "powercfg: exit status 1: Invalid Parameters -- try \"/?\" for help");
  EXPECT_TRUE(st.error().contains("exit status 1"));
}

#ifndef _WIN32
// The program cannot be started here, and that must come back as an error with the same prefix as
// a failed run. The rest of the text depends on the system, so only the prefix is compared.
TEST(StandbyTimeout, MissingPowercfgIsAnError) {
  auto st = setStandbyTimeout(Context::background(), 30, systemProgramRunner());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("powercfg: ")) << st.error().text();
}
#endif

TEST(PowerAction, ShutdownProgramWithFiveArguments) {
  struct testCase {
    std::string action;
    std::vector<std::string> args;
  };
  // The two actions differ in the first switch and in one word of the message. /t 5 delays the
  // action by five seconds, and the message after /c is a single argument although it contains
  // spaces.
  const testCase cases[] = {
      {"restart", {"/r", "/t", "5", "/c", "Ombrix: restart requested from the Mac"}},
      {"shutdown", {"/s", "/t", "5", "/c", "Ombrix: shutdown requested from the Mac"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.action);
    fakeRunner run;
    ASSERT_TRUE(powerAction(Context::background(), tc.action, run.runner()));
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0].program, "shutdown.exe");
    EXPECT_EQ(run.calls[0].args, tc.args);
    // The program returns once Windows has scheduled the action: no limit of our own.
    EXPECT_FALSE(run.calls[0].deadline);
  }
}

TEST(PowerAction, FailureCarriesStatusAndOutput) {
  fakeRunner run;
  // The expected text has no program name in front, unlike a standby failure. Only the trailing
  // line break goes; the "(5)" inside the output stays.
  run.result = failed("exit status 5", "Access is denied.(5)\r\n");
  auto st = powerAction(Context::background(), "restart", run.runner());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "exit status 5: Access is denied.(5)");
}

struct powerCall {
  std::string script;
  std::optional<SteadyClock::time_point> deadline;
  SteadyClock::time_point at;
};

TEST(WakeOnLAN, LogsTheAdaptersOnOneLine) {
  struct testCase {
    const char* name;
    platform::runResult result;
    std::vector<std::string> want;
  };
  const testCase cases[] = {
      {"two adapters",
       {"Ethernet: wake on LAN enabled\r\nWi-Fi: wake on LAN enabled\r\n", ok()},
       {"power: Ethernet: wake on LAN enabled; Wi-Fi: wake on LAN enabled"}},
      {"one adapter, surrounding space", {"\r\n  Ethernet 2: wake on LAN enabled \r\n\r\n", ok()},
       {"power: Ethernet 2: wake on LAN enabled"}},
      {"no adapter kept", {" \r\n", ok()}, {}},
      {"nothing at all", {"", ok()}, {}},
      {"PowerShell missing", failed("exec: \"powershell.exe\": executable file not found in %PATH%", ""),
       {"power: wake on LAN setup failed: exec: \"powershell.exe\": executable file not found in %PATH%"}},
      {"limit passed", failed("context deadline exceeded", "Ethernet: wake on LAN enabled\r\n"),
       {"power: wake on LAN setup failed: context deadline exceeded"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::memoryLog log;
    std::vector<powerCall> calls;
    enableWakeOnLAN(Context::background(), log, [&](const Context& ctx, std::string_view script) {
      calls.push_back({std::string(script), ctx.deadline(), SteadyClock::now()});
      return tc.result;
    });
    EXPECT_EQ(log.lines(), tc.want);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].script, kWakeOnLANScript);
    ASSERT_TRUE(calls[0].deadline);
    auto left = *calls[0].deadline - calls[0].at;
    EXPECT_GT(left, std::chrono::seconds(55));
    EXPECT_LE(left, std::chrono::seconds(60));
  }
}

// Each run derives its context from the caller's, so stopping the agent (or the request) ends it.
TEST(PowerRuns, TheCallersCancellationReachesTheProgram) {
  testsupport::memoryLog log;
  auto [ctx, cancel] = withCancel(Context::background());
  // Cancelling before the first call keeps the test free of threads and timing: each runner must
  // find its context already cancelled on entry.
  cancel();
  std::vector<bool> sawCancelled;
  // Both lambdas append to sawCancelled, so its three entries follow the order of the three calls
  // below. A run started from a fresh background context would leave a false there.
  auto program = [&](const Context& c, const std::string&, const std::vector<std::string>&) {
    sawCancelled.push_back(c.cancelled());
    return failed("context canceled", "");
  };
  EXPECT_FALSE(setStandbyTimeout(ctx, 15, program));
  EXPECT_FALSE(powerAction(ctx, "restart", program));
  enableWakeOnLAN(ctx, log, [&](const Context& c, std::string_view) {
    sawCancelled.push_back(c.cancelled());
    return failed("context canceled", "");
  });
  EXPECT_EQ(sawCancelled, (std::vector<bool>{true, true, true}));
  // Just one line, because only enableWakeOnLAN is given the log; the other two report through
  // their return value.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"power: wake on LAN setup failed: context canceled"});
}

// Checks the script's text without running it. SilentlyContinue lets the script carry on past an
// adapter that raises an error, and the final exit 0 gives a successful exit status. -NoRestart
// keeps the setting from restarting the adapter, which would interrupt its connection.
TEST(WakeOnLAN, ScriptKeepsGoingAndNeverFails) {
  std::string_view s = kWakeOnLANScript;
  EXPECT_TRUE(s.starts_with("$ErrorActionPreference = 'SilentlyContinue'\n"));
  EXPECT_TRUE(s.ends_with("exit 0\n"));
  EXPECT_NE(s.find("-notmatch 'USB4|Thunderbolt|Bluetooth'"), std::string_view::npos);
  EXPECT_NE(s.find("-WakeOnMagicPacket Enabled -NoRestart"), std::string_view::npos);
}

// Builds an adapter that is up and has no addresses unless told otherwise, so a table row spells
// out only what matters to it.
platform::rawAdapter adapter(std::string name, std::string description, uint32_t type, std::vector<uint8_t> mac,
                             std::vector<std::string> ips = {}, bool up = true) {
  platform::rawAdapter a;
  a.name = std::move(name);
  a.description = std::move(description);
  a.ifType = type;
  a.mac = std::move(mac);
  a.up = up;
  // The parse result is dereferenced without a check, so callers must pass well-formed IPv4
  // addresses.
  for (const auto& ip : ips) a.ipv4.push_back({*parseIPv4(ip), true});
  return a;
}

const std::vector<uint8_t> kMAC = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

TEST(WakeAdapters, FiltersAndFields) {
  using platform::kIfTypeEthernet;
  using platform::kIfTypeLoopback;
  using platform::kIfTypeWireless;
  // Only the first entry and the Wi-Fi one are kept; Wi-Fi stays although it is down. Most of the
  // others look like ordinary Ethernet with a six-byte MAC and stand out by their name or
  // description. The rest differ in their data: the loopback has no MAC, Firewire has eight bytes,
  // and the dial-up entry has type 23. The two Hyper-V spellings differ in case.
  std::vector<platform::rawAdapter> list = {
      adapter("Ethernet", "Intel(R) Ethernet Controller I226-V", kIfTypeEthernet, kMAC, {"192.168.1.20", "10.0.0.5"}),
      adapter("Thunderbolt", "Thunderbolt(TM) Networking", kIfTypeEthernet, kMAC, {"10.77.0.1"}),
      adapter("Ethernet 3", "USB4(TM) P2P Network Adapter", kIfTypeEthernet, kMAC),
      adapter("vEthernet (Default Switch)", "HYPER-V Virtual Ethernet Adapter", kIfTypeEthernet, kMAC),
      adapter("Hyper", "Microsoft hyper-v network", kIfTypeEthernet, kMAC),
      adapter("Wi-Fi", "Intel(R) Wi-Fi 6E AX211 160MHz", kIfTypeWireless, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}, {}, false),
      adapter("Loopback", "Software Loopback Interface 1", kIfTypeLoopback, {}),
      adapter("Firewire", "1394 Net Adapter", kIfTypeEthernet, {1, 2, 3, 4, 5, 6, 7, 8}),
      adapter("Bluetooth Network Connection", "Bluetooth Device (Personal Area Network)", kIfTypeEthernet, kMAC),
      adapter("OpenVPN", "TAP-Windows Adapter V9", kIfTypeEthernet, kMAC),
      adapter("wg0", "WireGuard Tunnel", kIfTypeEthernet, kMAC),
      adapter("Tailscale", "Tailscale Tunnel", kIfTypeEthernet, kMAC),
      adapter("VMware Network Adapter VMnet8", "VMware Virtual Ethernet Adapter for VMnet8", kIfTypeEthernet, kMAC),
      adapter("VirtualBox Host-Only Network", "VirtualBox Host-Only Ethernet Adapter", kIfTypeEthernet, kMAC),
      adapter("Local Area Connection* 1", "WAN Miniport (IP)", kIfTypeEthernet, kMAC),
      adapter("Cisco", "Cisco AnyConnect VPN Virtual Miniport", kIfTypeEthernet, kMAC),
      adapter("PPP", "Dial-up", 23, kMAC),
  };
  Config cfg;
  auto got = wakeAdapters(cfg, [&] { return Result<std::vector<platform::rawAdapter>>(list); });
  ASSERT_EQ(got.size(), 2u);
  // The JSON pins the field order and lower-case MACs. wireless and up are written even when
  // false, while ipv4 is left out when there are no addresses, as in the Wi-Fi entry.
  EXPECT_EQ(json::encode(toJSON(got)),
            R"([{"name":"Ethernet","description":"Intel(R) Ethernet Controller I226-V","mac":"00:1a:2b:3c:4d:5e",)"
            R"("wireless":false,"up":true,"ipv4":["192.168.1.20","10.0.0.5"]},)"
            R"({"name":"Wi-Fi","description":"Intel(R) Wi-Fi 6E AX211 160MHz","mac":"a0:b1:c2:d3:e4:f5",)"
            R"("wireless":true,"up":false}])");
}

TEST(WakeAdapters, CableWordsComeFromTheConfiguration) {
  std::vector<platform::rawAdapter> list = {
      adapter("Ethernet", "Realtek PCIe GbE Family Controller", platform::kIfTypeEthernet, kMAC),
      adapter("Thunderbolt", "Thunderbolt(TM) Networking", platform::kIfTypeEthernet, kMAC),
  };
  auto lister = [&] { return Result<std::vector<platform::rawAdapter>>(list); };
  // Reduces the result to names, which is enough to tell which adapters were kept.
  auto names = [](const std::vector<wakeAdapter>& got) {
    std::vector<std::string> out;
    for (const auto& a : got) out.push_back(a.Name);
    return out;
  };
  struct testCase {
    std::vector<std::string> match;
    std::vector<std::string> want;
  };
  // The configured words replace the defaults: with only REALTEK set, the Thunderbolt adapter
  // passes, and the match ignores case. An empty word needs its own rule because every string
  // contains the empty string, so a plain search would drop both adapters. Both entries share one
  // MAC and both can be kept, so the list is not reduced by address.
  const testCase cases[] = {
      {{"usb4", "thunderbolt"}, {"Ethernet"}},
      {{"REALTEK"}, {"Thunderbolt"}},
      // Empty words match nothing.
      {{"", "tb-bridge"}, {"Ethernet", "Thunderbolt"}},
  };
  for (const auto& tc : cases) {
    Config cfg;
    cfg.AdapterMatch = tc.match;
    EXPECT_EQ(names(wakeAdapters(cfg, lister)), tc.want);
  }
}

TEST(WakeAdapters, ListingFailureGivesNoAdapters) {
  // The caller gets an empty list instead of an error, and it still encodes as a JSON array, not
  // null.
  auto got = wakeAdapters(Config{}, [] { return Result<std::vector<platform::rawAdapter>>(fail("GetAdaptersAddresses: 8")); });
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(json::encode(toJSON(got)), "[]");
}

TEST(WakeAdapters, MACFormat) {
  EXPECT_EQ(formatMAC(kMAC), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(formatMAC({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "ff:ff:ff:ff:ff:ff");
  // Six bytes of two digits plus five colons make 17 characters, so a byte such as 0x00 must keep
  // its leading zero.
  EXPECT_EQ(formatMAC(kMAC).size(), 17u);
}

}  // namespace
}  // namespace ombrix::status
