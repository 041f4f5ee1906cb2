/*
 * Checks that a failed config load makes runConsole report the error, close the log and return 1
 * without running the agent.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ombrix::core {
namespace {

TEST(Console, ConfigFailureLogsAndExitsWithOne) {
  std::ostringstream console;
  int closes = 0;
  bool ran = false;
  agentStartup s;
  s.openLog = [&] {
    auto log = std::make_shared<lineLogger>(platform::appendFile(), &console);
    // Counts the closes, because the log must be closed exactly once on this early way out too.
    return openedLog{log, [&closes] { closes++; }};
  };
  s.loadConfig = [](Logger&) -> Result<Config> { return fail("api_port out of range"); };
  s.runAgent = [&](Logger&, Config, const Context&) { ran = true; };
  std::ostringstream errors;
  s.errors = &errors;
  EXPECT_EQ(runConsole(s), 1);
  EXPECT_EQ(errors.str(), "error: config: api_port out of range\n");
  EXPECT_FALSE(ran);
  EXPECT_EQ(closes, 1);
  // Only the end is compared, since the logger puts its own text before the message.
  EXPECT_TRUE(console.str().ends_with(" config: api_port out of range\n")) << console.str();
}

}  // namespace
}  // namespace ombrix::core
