/*
 * Checks the quoting of single arguments for a Windows command line, the splitting of a whole
 * line, and that joining and then splitting returns the same arguments.
 */
#include "platform/cmdline.h"

#include <gtest/gtest.h>

namespace ombrix::platform {
namespace {

TEST(WindowsCommandLine, Quote) {
  struct {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"C:\\Ombrix\\agent.exe", "C:\\Ombrix\\agent.exe"},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"q\"", "q\\\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},
      {"a\\b c\\\\", "\"a\\b c\\\\\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArg(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, JoinThenSplitGivesTheArgumentsBack) {
  // Each list starts with a simple program name, because the first word is split by different
  // rules from the rest.
  std::vector<std::vector<std::string>> cases = {
      {"C:\\Program Files\\Ombrix\\ombrix-agent.exe", "helper", "--port", "50123", "--token", "abc", "--parent", "7"},
      {"powershell.exe", "-NoProfile", "-Command", "Get-NetAdapter | Where-Object { $_.Name -eq \"Thunderbolt\" }"},
      {"p", "", "a b", "\"", "\\", "\\\\", "a\\", "a b\\", "\\\"", "x\"y\"z", "tab\t", "\\\\server\\share\\"},
      {"p", "ünïcode ✓", "'single'"},
  };
  for (const auto& args : cases) {
    std::string line = joinWindowsCommandLine(args);
    EXPECT_EQ(splitWindowsCommandLine(line), args) << line;
  }
}

// An empty line gives no arguments, while "" gives an empty one. A quote left open runs to the end
// of the line.
TEST(WindowsCommandLine, Split) {
  struct {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog  a   b ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" -k", {"C:\\Program Files\\x.exe", "-k"}},
      // The program name takes backslashes literally, even before a quote.
      {"C:\\dir\\\"x\" y", {"C:\\dir\\\"x\"", "y"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},      // 2n+1 backslashes and a quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},    // 2n backslashes and a quote
      {"p a\\\\b", {"p", "a\\\\b"}},          // backslashes without a quote
      {"p \"a\"\"b\"", {"p", "a\"b"}},        // "" inside quotes
      {"p \"\"", {"p", ""}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"p\ta", {"p", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitWindowsCommandLine(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace ombrix::platform
