/*
 * Runs runCommandLine against commands that only write down their calls, and checks the exit code,
 * the text on both streams and which command ran. A recorder holds the answers its commands give
 * and, afterwards, what they were called with; runWith joins it to a pair of fresh streams. The
 * commands read the recorder's fields when they are called, so a test sets its failures before the
 * run, and the recorder must outlive the commandSet made from it.
 */
#include "core/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ombrix::core {
namespace {

// Records which command ran and with what.
struct recorder {
  // The isService question and showError leave no entry here, so an empty list means that no
  // command ran.
  std::vector<std::string> calls;
  // A default Status is a success, so a test sets only the result that it wants to fail.
  Status installResult;
  Status uninstallResult;
  Status helperResult;
  Result<std::string> sendToResult = std::string("Queued for the Mac as o1: 2 file(s).");
  int runCode = 0;
  bool service = false;
  helperOptions helper;
  std::vector<std::string> sendToArgs;
  std::vector<std::string> shownErrors;

  // The functions capture this, so the recorder may not be moved or destroyed while the set is in
  // use. Several sets made from one recorder add to the same calls.
  commandSet commands() {
    commandSet c;
    c.isService = [this]() -> Result<bool> { return service; };
    c.runService = [this] { calls.push_back("service"); };
    c.run = [this] {
      calls.push_back("run");
      return runCode;
    };
    c.install = [this] {
      calls.push_back("install");
      return installResult;
    };
    c.uninstall = [this] {
      calls.push_back("uninstall");
      return uninstallResult;
    };
    c.runHelper = [this](const helperOptions& o) {
      calls.push_back("helper");
      // Copied, so the test can compare the options after the run is over.
      helper = o;
      return helperResult;
    };
    c.runSendTo = [this](const std::vector<std::string>& args) {
      calls.push_back("sendto");
      sendToArgs = args;
      return sendToResult;
    };
    c.showError = [this](const std::string& text) { shownErrors.push_back(text); };
    return c;
  }
};

struct outcome {
  int code;
  std::string out;
  std::string err;
};

// The streams are new for each run but the recorder is the caller's, so a second run starts with
// empty text while calls keeps growing.
outcome runWith(recorder& r, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = runCommandLine(args, out, err, r.commands());
  return {code, out.str(), err.str()};
}

// Command words match with their case, words after run and version are ignored, and --version is
// accepted where -version is not. An unknown word gives exit code 2 and calls nothing. It is
// quoted with escapes, so a quote or a newline inside it comes back as \" or \n and the complaint
// stays on one line.
TEST(CommandLine, Table) {
  struct {
    std::vector<std::string> args;
    int code;
    std::string call;  // empty: none
    std::string out;
    std::string err;
  } cases[] = {
      {{}, 0, "run", "", ""},
      {{"run"}, 0, "run", "", ""},
      {{"run", "extra", "words"}, 0, "run", "", ""},
      {{"version"}, 0, "", "0.10.3\n", ""},
      {{"version", "--verbose"}, 0, "", "0.10.3\n", ""},
      {{"install"}, 0, "install", "Ombrix Agent service installed and started.\n", ""},
      {{"uninstall"}, 0, "uninstall", "Ombrix Agent service removed.\n", ""},
      {{"Run"}, 2, "", "", "unknown command \"Run\" (use run, install, uninstall, version)\n"},
      {{"RUN"}, 2, "", "", "unknown command \"RUN\" (use run, install, uninstall, version)\n"},
      {{""}, 2, "", "", "unknown command \"\" (use run, install, uninstall, version)\n"},
      {{"st\"op\n"}, 2, "", "", "unknown command \"st\\\"op\\n\" (use run, install, uninstall, version)\n"},
      {{"--version"}, 0, "", "0.10.3\n", ""},
      {{"-version"}, 2, "", "", "unknown command \"-version\" (use run, install, uninstall, version)\n"},
      {{"HELP"}, 2, "", "", "unknown command \"HELP\" (use run, install, uninstall, version)\n"},
  };
  for (const auto& c : cases) {
    recorder r;
    auto o = runWith(r, c.args);
    // The row without arguments has no first element to read, so it needs a label of its own.
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.code, c.code) << what;
    EXPECT_EQ(o.out, c.out) << what;
    EXPECT_EQ(o.err, c.err) << what;
    // An empty call stands for an empty list, not for a list with one empty string. Comparing the
    // whole list also catches a command that ran twice.
    EXPECT_EQ(r.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call}) << what;
  }
}

TEST(CommandLine, HelpWordsPrintTheUsageOnStandardOutput) {
  for (const char* word : {"help", "--help", "-h", "/?"}) {
    recorder r;
    auto o = runWith(r, {word, "ignored"});
    EXPECT_EQ(o.code, 0) << word;
    EXPECT_EQ(o.err, "") << word;
    EXPECT_TRUE(r.calls.empty()) << word;
    EXPECT_TRUE(o.out.starts_with("Usage: ombrix-agent COMMAND\n")) << o.out;
    // The newline and two spaces tie each command name to the start of its own line, so a mention
    // inside a sentence does not count.
    for (const char* line : {"\n  run ", "\n  install ", "\n  uninstall ", "\n  version ", "\n  help ", "Exit codes: 0"})
      EXPECT_NE(o.out.find(line), std::string::npos) << word << ": " << line;
  }
}

TEST(CommandLine, RunPassesItsExitCode) {
  recorder r;
  // Differs from the default 0, so the test can tell a passed-on code from a fixed one.
  r.runCode = 1;
  EXPECT_EQ(runWith(r, {}).code, 1);
}

// A failure gives exit code 1 and one "error: " line, and the success sentence is not printed.
TEST(CommandLine, InstallAndUninstallErrorsGoThroughExitOn) {
  recorder r;
  r.installResult = fail("connect to service manager (run as Administrator): Access is denied.");
  r.uninstallResult = fail("service not installed");
  auto i = runWith(r, {"install"});
  EXPECT_EQ(i.code, 1);
  EXPECT_EQ(i.out, "");
  EXPECT_EQ(i.err, "error: connect to service manager (run as Administrator): Access is denied.\n");
  auto u = runWith(r, {"uninstall"});
  EXPECT_EQ(u.code, 1);
  EXPECT_EQ(u.out, "");
  EXPECT_EQ(u.err, "error: service not installed\n");
}

TEST(CommandLine, ServiceStartIgnoresTheCommandLine) {
  // The list's type is deduced from the first element alone, because the bare braces after it have
  // no type. That is why only the first one is spelled out.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"version"}, {"bogus"}, {"install"}}) {
    recorder r;
    r.service = true;
    auto o = runWith(r, args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(r.calls, std::vector<std::string>{"service"});
  }
}

// A question that fails counts as "not a service": the arguments are then read as usual.
TEST(CommandLine, FailedServiceQuestionFallsBackToTheCommandLine) {
  recorder r;
  auto cmds = r.commands();
  cmds.isService = []() -> Result<bool> { return fail("snapshot failed"); };
  std::ostringstream out, err;
  EXPECT_EQ(runCommandLine({"version"}, out, err, cmds), 0);
  EXPECT_EQ(out.str(), "0.10.3\n");
}

// Options take one or two dashes and their value after "=" or as the next word. Numbers may have a
// base prefix or single underscores: 0x10 is 16 and 1_000 is 1000. Reading stops at the first word
// that is no option, so "rest" hides the later "-port 1" and 5000 stays. "--" stops it too, which
// leaves the token after it unread and the row refused.
TEST(CommandLine, HelperOptions) {
  struct {
    std::vector<std::string> args;
    int code;
    bool runs;
    int64_t port;
    std::string token;
    int64_t parent;
    std::string errStart;  // the beginning of standard error
  } cases[] = {
      {{"--port", "5000", "--token", "abc", "--parent", "42"}, 0, true, 5000, "abc", 42, ""},
      {{"-port=5000", "-token=abc"}, 0, true, 5000, "abc", 0, ""},
      {{"--port=5000", "-token", "a=b", "-parent=0"}, 0, true, 5000, "a=b", 0, ""},
      {{"-port", "0x10", "-token", "t"}, 0, true, 16, "t", 0, ""},
      {{"-port", "1_000", "-token", "t"}, 0, true, 1000, "t", 0, ""},
      {{"-port", "5000", "-token", "t", "rest", "-port", "1"}, 0, true, 5000, "t", 0, ""},
      {{"-port", "5000", "--", "-token", "t"}, 2, false, 0, "", 0, "helper is started by the Ombrix Agent\n"},
      {{"-port", "0", "-token", "t"}, 2, false, 0, "", 0, "helper is started by the Ombrix Agent\n"},
      {{"-port", "5000"}, 2, false, 0, "", 0, "helper is started by the Ombrix Agent\n"},
      {{"-token", "t"}, 2, false, 0, "", 0, "helper is started by the Ombrix Agent\n"},
      {{}, 2, false, 0, "", 0, "helper is started by the Ombrix Agent\n"},
      {{"-port", "abc", "-token", "t"}, 2, false, 0, "", 0, "invalid value \"abc\" for flag -port: parse error\n"},
      {{"-port", "99999999999999999999"}, 2, false, 0, "", 0,
       "invalid value \"99999999999999999999\" for flag -port: value out of range\n"},
      {{"-parent="}, 2, false, 0, "", 0, "invalid value \"\" for flag -parent: parse error\n"},
      {{"-port", "1__0"}, 2, false, 0, "", 0, "invalid value \"1__0\" for flag -port: parse error\n"},
      {{"-bogus", "1"}, 2, false, 0, "", 0, "flag provided but not defined: -bogus\n"},
      {{"-token"}, 2, false, 0, "", 0, "flag needs an argument: -token\n"},
      {{"---port", "1"}, 2, false, 0, "", 0, "bad flag syntax: ---port\n"},
      {{"-=1"}, 2, false, 0, "", 0, "bad flag syntax: -=1\n"},
      {{"-h"}, 0, false, 0, "", 0, "Usage of helper:\n"},
      {{"--help"}, 0, false, 0, "", 0, "Usage of helper:\n"},
  };
  for (const auto& c : cases) {
    recorder r;
    std::vector<std::string> args{"helper"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = runWith(r, args);
    // The whole list is the label, because many rows begin with the same option.
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.code, c.code) << what;
    // Only the beginning is compared, since a list of the options can follow the complaint.
    EXPECT_TRUE(o.err.starts_with(c.errStart)) << what << ": " << o.err;
    EXPECT_EQ(!r.calls.empty(), c.runs) << what;
    // In a refused row the helper never ran, so r.helper holds only its initial values and the
    // row's last three fields mean nothing.
    if (c.runs) {
      EXPECT_EQ(r.helper.port, c.port) << what;
      EXPECT_EQ(r.helper.token, c.token) << what;
      EXPECT_EQ(r.helper.parent, c.parent) << what;
    }
  }
}

TEST(CommandLine, HelperComplaintsListTheOptions) {
  recorder r;
  for (std::vector<std::string> args : {std::vector<std::string>{"helper", "-x"}, {"helper", "-h"}}) {
    auto o = runWith(r, args);
    EXPECT_NE(o.err.find("Usage of helper:\n"), std::string::npos);
    for (const char* text : {"-port int", "port on 127.0.0.1", "-token string", "token the agent uses", "-parent int",
                             "agent process id"})
      EXPECT_NE(o.err.find(text), std::string::npos) << text;
  }
}

// The options are valid here, so the failure comes from the helper itself and gives exit code 1
// rather than the 2 of bad options.
TEST(CommandLine, HelperErrorGoesThroughExitOn) {
  recorder r;
  r.helperResult = fail("own token: no randomness");
  auto o = runWith(r, {"helper", "--port", "1", "--token", "t"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "error: own token: no randomness\n");
}

// Words after sendto are passed on untouched, even empty ones and ones that look like options.
TEST(CommandLine, SendToPassesEveryWordAndShowsItsError) {
  recorder r;
  auto o = runWith(r, {"sendto"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "Queued for the Mac as o1: 2 file(s).\n");
  // Checked before the later runs add their entries to the same recorder.
  EXPECT_EQ(r.calls, std::vector<std::string>{"sendto"});
  EXPECT_TRUE(r.sendToArgs.empty());

  r.sendToArgs.clear();
  o = runWith(r, {"sendto", "C:\\a b.txt", "--port", "-x", ""});
  EXPECT_EQ(o.code, 0);
  // The outer parentheses keep the preprocessor from splitting the macro's argument at the commas
  // inside the braces.
  EXPECT_EQ(r.sendToArgs, (std::vector<std::string>{"C:\\a b.txt", "--port", "-x", ""}));

  r.sendToResult = fail("no helper is running");
  o = runWith(r, {"sendto", "x"});
  EXPECT_EQ(o.code, 1);
  // The error reaches showError without the "error: " prefix that other commands print.
  EXPECT_EQ(r.shownErrors, std::vector<std::string>{"no helper is running"});
}

}  // namespace
}  // namespace ombrix::core
