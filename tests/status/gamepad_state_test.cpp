/*
 * Calls gamepadDriverState with a lambda in place of the script runner, so the tests see what the
 * runner is handed and decide what it gives back. The lambda reads the deadline from the context
 * it receives, because the limit the function sets exists on that context and not on the caller's.
 * The returned runResult pairs output text with a status, and the tests check how the two become
 * one note. The last test passes no runner and lets the default one fail.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "status/gamepad_state.h"

namespace ombrix::status {
namespace {

struct scriptCall {
  std::string script;
  std::optional<SteadyClock::time_point> deadline;
  // Taken inside the runner, so that the time left is measured from the moment the script would
  // start.
  SteadyClock::time_point at;
};

TEST(GamepadDriverState, RunsTheScriptUnderTenSeconds) {
  std::vector<scriptCall> calls;
  auto ps = [&](const Context& ctx, std::string_view script) {
    calls.push_back({std::string(script), ctx.deadline(), SteadyClock::now()});
    return platform::runResult{"\r\nService: Running, start Automatic\r\nDevice: Virtual Gamepad Emulation Bus | OK | "
                               "ROOT\\SYSTEM\\0001\r\n\r\n",
                               ok()};
  };
  // Only the outer line ends are trimmed; the CRLF between the two lines stays.
  EXPECT_EQ(gamepadDriverState(Context::background(), ps),
            "Service: Running, start Automatic\r\nDevice: Virtual Gamepad Emulation Bus | OK | ROOT\\SYSTEM\\0001");
  ASSERT_EQ(calls.size(), 1u);
  // The script as the box runs it, byte for byte.
  EXPECT_EQ(calls[0].script,
            "$ErrorActionPreference = 'SilentlyContinue'\n"
            "$svc = Get-Service -Name 'ViGEmBus'\n"
            "if ($svc) { Write-Output (\"Service: \" + $svc.Status + \", start \" + $svc.StartType) }\n"
            "else { Write-Output 'Service: not installed' }\n"
            "Get-PnpDevice | Where-Object { $_.FriendlyName -like '*Virtual Gamepad Emulation*' -or "
            "$_.HardwareID -like '*ViGEmBus*' } | ForEach-Object {\n"
            "  Write-Output (\"Device: \" + $_.FriendlyName + \" | \" + $_.Status + \" | \" + $_.InstanceId)\n"
            "}\n"
            "Get-PnpDevice -PresentOnly | Where-Object { $_.FriendlyName -like '*Xbox 360*' -or "
            "$_.FriendlyName -like '*DualShock*' } | ForEach-Object {\n"
            "  Write-Output (\"Virtual controller: \" + $_.FriendlyName + \" | \" + $_.Status)\n"
            "}\n");
  ASSERT_TRUE(calls[0].deadline);
  // A little of the ten seconds is already used when the runner is entered, so ten is the upper
  // bound; the lower bound allows a slow machine one second.
  auto left = *calls[0].deadline - calls[0].at;
  EXPECT_GT(left, std::chrono::seconds(9));
  EXPECT_LE(left, std::chrono::seconds(10));
}

TEST(GamepadDriverState, TheCallersShorterLimitWins) {
  std::optional<SteadyClock::time_point> seen;
  auto ps = [&](const Context& ctx, std::string_view) {
    seen = ctx.deadline();
    return platform::runResult{"", ok()};
  };
  auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(3));
  ScopedCancel guard(cancel);
  (void)gamepadDriverState(ctx, ps);
  ASSERT_TRUE(seen);
  // Equal, not merely close: three seconds end before the function's own ten, so the caller's
  // deadline comes through unchanged.
  EXPECT_EQ(*seen, *ctx.deadline());
}

TEST(GamepadDriverState, AFailedRunIsAppendedToItsOutput) {
  struct {
    platform::runResult result;
    std::string want;
  } cases[] = {
      {{"Service: not installed\r\n", fail("exit status 1")}, "Service: not installed\n(error: exit status 1)"},
      {{"", fail("context deadline exceeded")}, "\n(error: context deadline exceeded)"},
      {{"  \r\n", ok()}, ""},
  };
  // Trimming comes before the error is appended, so the first case loses its CRLF and gets a plain
  // feed, while empty output still yields a note that begins with a feed.
  for (const auto& c : cases) {
    auto ps = [&](const Context&, std::string_view) { return c.result; };
    EXPECT_EQ(gamepadDriverState(Context::background(), ps), c.want);
  }
}

#ifndef _WIN32
// The Linux build has no powershell.exe, like a box without PowerShell.
TEST(GamepadDriverState, WithoutPowerShellTheRunsErrorIsTheNote) {
  std::string got = gamepadDriverState(Context::background());
  EXPECT_TRUE(got.starts_with("\n(error: ")) << got;
  EXPECT_NE(got.find("powershell.exe"), std::string::npos) << got;
}
#endif

}  // namespace
}  // namespace ombrix::status
