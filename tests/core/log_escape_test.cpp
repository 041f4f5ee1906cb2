// What callers pass on from others cannot shape the agent's log: one message, one text line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/log.h"
#include "support.h"
#include "support/fake_clock.h"

namespace ombrix::core {
namespace {

TEST(LogText, EachMessageIsOneTextLine) {
  struct Case {
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {"pair: PIN from 10.77.0.2", "pair: PIN from 10.77.0.2"},
      {"api: x\n2027/01/02 21:00:00 agent: forged", "api: x\\n2027/01/02 21:00:00 agent: forged"},
      {std::string("update host: zero\0byte", 22), "update host: zero\\x00byte"},
      {"helper: \xff\xfe", "helper: \\xff\\xfe"},
      {"ends in a line feed\n", "ends in a line feed"},
  };
  for (const auto& c : cases) {
    testing::tempDir dir;
    testsupport::FakeClock clock;
    std::ostringstream console;
    auto opened = openLoggerAt(dir.file("agent.log"), kAgentLogLimit, &console, clock);
    opened.log->Printf("{}", c.message);
    opened.close();
    auto text = dir.read("agent.log");
    ASSERT_TRUE(text) << c.message;
    EXPECT_EQ(*text, console.str());
    ASSERT_GE(text->size(), 20u);
    EXPECT_EQ(text->substr(20), c.logged + "\n") << c.message;
  }
}

}  // namespace
}  // namespace ombrix::core
