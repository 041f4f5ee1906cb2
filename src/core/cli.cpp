#include "core/cli.h"

#include "base/format.h"
#include "base/version.h"

namespace ombrix::core {
namespace {

// exitOn: nothing without an error, else "error: ..." and exit code 1.
int exitOn(const Status& st, std::ostream& err) {
  if (st) return 0;
  err << "error: " << st.error().text() << "\n";
  err.flush();
  return 1;
}

constexpr std::string_view kUsage =
    "Usage: ombrix-agent COMMAND\n"
    "  run         run the agent in this console until Ctrl+C (the default command)\n"
    "  install     install the \"OmbrixAgent\" service and start it\n"
    "  uninstall   stop the service and remove it\n"
    "  version     print the agent's version (also --version)\n"
    "  help        print this text (also --help, -h, /?)\n"
    "The agent starts \"helper\" itself, and Explorer's \"Send to\" menu runs \"sendto PATH...\".\n"
    "Exit codes: 0 done; 1 failed (the reason on standard error, and in agent.log for run);\n"
    "2 unknown command or option; 3 the agent ended to be replaced by its update.\n";

bool isHelpWord(std::string_view w) { return w == "help" || w == "--help" || w == "-h" || w == "/?"; }

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const commandSet& commands) {
  if (commands.isService) {
    auto service = commands.isService();
    if (service && *service) {
      // The service manager's start: the command line is not looked at.
      if (commands.runService) commands.runService();
      return 0;
    }
  }

  std::string cmd = args.empty() ? "run" : args[0];
  if (cmd == "run") return commands.run();
  if (cmd == "install") {
    if (int code = exitOn(commands.install(), err)) return code;
    out << "Ombrix Agent service installed and started.\n";
    return 0;
  }
  if (cmd == "uninstall") {
    if (int code = exitOn(commands.uninstall(), err)) return code;
    out << "Ombrix Agent service removed.\n";
    return 0;
  }
  if (isHelpWord(cmd)) {
    out << kUsage;
    return 0;
  }
  if (cmd == "version" || cmd == "--version") {
    out << kAgentVersion << "\n";
    return 0;
  }
  if (cmd == "helper") {
    auto parsed = parseHelperOptions({args.begin() + 1, args.end()}, err);
    if (!parsed.options) return parsed.exitCode;
    if (parsed.options->port == 0 || parsed.options->token.empty()) {
      err << "helper is started by the Ombrix Agent\n";
      return 2;
    }
    return exitOn(commands.runHelper(*parsed.options), err);
  }
  if (cmd == "sendto") {
    auto sent = commands.runSendTo({args.begin() + 1, args.end()});
    if (sent) {
      out << *sent << "\n";
      return 0;
    }
    commands.showError(sent.error().text());
    return 1;
  }
  err << "unknown command " << goQuote(cmd) << " (use run, install, uninstall, version)\n";
  return 2;
}

}  // namespace ombrix::core
