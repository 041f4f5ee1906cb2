/*
 * Runs parseCommandLine over a table of argument lists, each with an optional environment value,
 * and expects either the exact error text or the resulting command, box address and operands. A
 * second test reads the option values that the table does not compare, and calls parseBoxAddress
 * directly. Rows share no state, so their order is free.
 */
#include <gtest/gtest.h>

#include "cli.h"

namespace ombrix::mac {
namespace {

// Rows fill the members by position, so a new member belongs at the end, with a default, or the
// existing rows shift. A row that expects an error can stop at wantError, since nothing after it
// is compared.
struct lineCase {
  std::vector<std::string> args = {};
  // Empty braces mean the variable is not set, which differs from a variable set to "". Both fall
  // back to the default address.
  std::optional<std::string> env = {};
  std::string wantError = {};  // empty: parses
  std::string command = {};
  std::string hostHeader = "10.77.0.1:47800";
  std::vector<std::string> words = {};
};

TEST(MacCommandLine, Table) {
  const std::vector<lineCase> cases = {
      {{}, {}, "", "help"},
      {{"status"}, {}, "", "status"},
      {{"--box", "192.168.2.5", "info"}, {}, "", "info", "192.168.2.5:47800"},
      {{"info", "--box=box.local:8000"}, {}, "", "info", "box.local:8000"},
      {{"status"}, "10.0.0.9:1234", "", "status", "10.0.0.9:1234"},
      {{"--box", "10.0.0.1:9", "status"}, "10.0.0.9:1234", "", "status", "10.0.0.1:9"},  // the option wins
      {{"status"}, "", "", "status"},                                                     // empty variable: default
      {{"--box", "[fe80::1]:47800", "status"}, {}, "", "status", "[fe80::1]:47800"},
      {{"--box", "10.0.0.1:0", "status"}, {}, "bad port in box address 10.0.0.1:0"},
      {{"--box", "10.0.0.1:70000", "status"}, {}, "bad port in box address 10.0.0.1:70000"},
      {{"--box", "10.0.0.1:", "status"}, {}, "bad port in box address 10.0.0.1:"},
      {{"--box", "fe80::1", "status"}, {}, "bad box address fe80::1 (write IPv6 addresses in brackets)"},
      {{"--box"}, {}, "--box needs a value"},
      {{"drop"}, {}, "drop: missing operand"},
      {{"drop", "a", "--", "-b"}, {}, "", "drop", "10.77.0.1:47800", {"a", "-b"}},
      {{"fetch", "o2", "dir", "more"}, {}, "fetch: too many operands"},
      {{"fetch", "o2", "Downloads"}, {}, "", "fetch", "10.77.0.1:47800", {"o2", "Downloads"}},
      {{"pair", "12a4"}, {}, "the PIN is the four digits the box shows"},
      {{"pair", "12345"}, {}, "the PIN is the four digits the box shows"},
      {{"pair", "0123"}, {}, "", "pair", "10.77.0.1:47800", {"0123"}},
      {{"clip"}, {}, "clip needs get or set"},
      {{"clip", "get", "--out", "f.png"}, {}, "", "clip", "10.77.0.1:47800", {"get"}},
      {{"clip", "get", "x"}, {}, "clip get takes no text (write it to a file with --out FILE)"},
      {{"clip", "set"}, {}, "clip set needs a text or --png FILE, not both"},
      {{"clip", "set", "hi", "--png", "p.png"}, {}, "clip set needs a text or --png FILE, not both"},
      {{"clip", "set", "-"}, {}, "", "clip", "10.77.0.1:47800", {"set", "-"}},  // a lone dash is a text
      {{"clip", "set", "--png", "p.png"}, {}, "", "clip", "10.77.0.1:47800", {"set"}},
      {{"clip", "set", "--out", "f", "x"}, {}, "--out is for clip get"},
      {{"status", "--force"}, {}, "--force is for updates"},
      {{"fetch", "o1", "--ranged"}, {}, "--ranged is for drop"},
      {{"drop", "--ranged", "a"}, {}, "", "drop", "10.77.0.1:47800", {"a"}},
      {{"drop", "--whole", "a"}, {}, "", "drop", "10.77.0.1:47800", {"a"}},
      {{"fetch", "o1", "--whole"}, {}, "--whole is for drop"},
      {{"drop", "--whole", "--ranged", "a"}, {}, "drop takes --ranged or --whole, not both"},
      {{"settings", "unplugged_sleep_minutes"}, {}, "settings needs a KEY and a VALUE, or nothing"},
      {{"frob"}, {}, "unknown command \"frob\""},
      {{"--verbose", "status"}, {}, "unknown option --verbose"},
      {{"--stall", "0", "status"}, {}, "--stall takes a number of seconds from 1 to 86400"},
      {{"--stall", "5s", "status"}, {}, "--stall takes a number of seconds from 1 to 86400"},
      {{"--stall", "5", "status"}, {}, "", "status"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    auto got = parseCommandLine(c.args, c.env);
    // The text must match in full, so rewording a message means changing its row. The loop goes on
    // here because a failed parse has no command to read.
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().text(), c.wantError) << label;
      continue;
    }
    // An assertion, not an expectation, because the lines below dereference the result. A failure
    // here ends the test, and later rows do not run.
    ASSERT_TRUE(got) << label << ": " << got.error().text();
    EXPECT_EQ(got->command, c.command) << label;
    EXPECT_EQ(got->box.hostHeader(), c.hostHeader) << label;
    EXPECT_EQ(got->words, c.words) << label;
  }
}

TEST(MacCommandLine, OptionValues) {
  auto got = parseCommandLine({"clip", "set", "--png", "pic.png"}, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->png, "pic.png");
  // No --stall was given, so this is the default; the next parse shows the option replacing it.
  EXPECT_EQ(got->stallSeconds, 90);
  got = parseCommandLine({"updates", "--force", "--stall", "7"}, {});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->force);
  EXPECT_EQ(got->stallSeconds, 7);
  // A bare address has its port filled in, while host stays free of it.
  auto addr = parseBoxAddress("10.77.0.1");
  ASSERT_TRUE(addr);
  EXPECT_EQ(addr->host, "10.77.0.1");
  EXPECT_EQ(addr->port, 47800);
}

}  // namespace
}  // namespace ombrix::mac
