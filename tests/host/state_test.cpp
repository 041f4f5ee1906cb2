/*
 * Checks the status object that hostState::snapshot builds: which members it holds before a start,
 * while the host runs and after it has ended with an error. The fields are set by hand under mu,
 * and the fake clock supplies the time that has passed.
 */
#include "host/host.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

#include "host/embedded.h"

namespace ombrix::host {

using testsupport::FakeClock;
namespace {

TEST(HostSnapshot, MembersOnlyWhileRunningAndOnceThereIsAnError) {
  FakeClock clock;
  hostState s(clock);
  auto idle = s.snapshot();
  EXPECT_EQ(idle.at("embedded").as_bool(), !embeddedHostPayload().empty());
  EXPECT_FALSE(idle.at("running").as_bool());
  EXPECT_EQ(idle.at("starts").to_number<int64_t>(), 0);
  // These are left out, not set to null or zero, so a reader has to test for the member itself.
  for (const char* k : {"pid", "session", "up_seconds", "last_error"}) EXPECT_FALSE(idle.contains(k)) << k;

  {
    std::lock_guard lock(s.mu);
    s.running = true;
    s.pid = 4242;
    s.session = 2;
    s.started = clock.monoNow();
    s.starts = 3;
  }
  clock.advance(std::chrono::milliseconds(61900));
  auto up = s.snapshot();
  EXPECT_TRUE(up.at("running").as_bool());
  EXPECT_EQ(up.at("pid").to_number<int64_t>(), 4242);
  EXPECT_EQ(up.at("session").to_number<int64_t>(), 2);
  EXPECT_EQ(up.at("up_seconds").to_number<int64_t>(), 61);  // fractions dropped
  EXPECT_EQ(up.at("starts").to_number<int64_t>(), 3);
  EXPECT_FALSE(up.contains("last_error"));

  {
    std::lock_guard lock(s.mu);
    // pid and started keep their old values here, so running alone must hide them.
    s.running = false;
    s.lastErr = "exited with code 137";
  }
  auto exited = s.snapshot();
  EXPECT_FALSE(exited.contains("pid"));
  EXPECT_FALSE(exited.contains("up_seconds"));
  EXPECT_EQ(exited.at("last_error").as_string(), "exited with code 137");
}

}  // namespace
}  // namespace ombrix::host
