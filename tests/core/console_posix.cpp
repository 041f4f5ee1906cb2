#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "core/console.h"

namespace ombrix::core {
namespace {

TEST(Console, InterruptAndTerminationStopTheAgentWithExitZero) {
  for (int sig : {SIGINT, SIGTERM}) {
    std::ostringstream console;
    Config given;
    given.APIPort = 4242;
    agentStartup s;
    s.openLog = [&] {
      auto log = std::make_shared<lineLogger>(platform::appendFile(), &console);
      return openedLog{log, [] {}};
    };
    s.loadConfig = [&](Logger&) -> Result<Config> { return given; };
    s.runAgent = [&](Logger& log, Config cfg, const Context& ctx) {
      EXPECT_EQ(cfg.APIPort, 4242);
      ::raise(sig);
      // Cancelled by the signal; bounded so a broken handler fails instead of hanging.
      EXPECT_TRUE(ctx.sleepFor(std::chrono::seconds(10))) << "signal " << sig << " did not cancel";
      log.Printf("agent stopped");
    };
    EXPECT_EQ(runConsole(s), 0);
    EXPECT_TRUE(console.str().ends_with(" agent stopped\n"));
  }
  // Afterwards the default handling is back: the signals are no longer caught.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace ombrix::core
