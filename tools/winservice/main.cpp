// ombrix-test-service serve NAME RECORD [STOP_DELAY_MS]   run as the stand-in service NAME
// ombrix-test-service exit-code NAME SECONDS              prints "watching process ID" once it holds the
//                                                         service's process, "exit code N" when it ends
// ombrix-test-service message FILE ID TEXT                prints the event log's text for event ID of a
//                                                         source whose message file is FILE
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "exit_watch.h"
#include "message.h"
#include "platform/arguments.h"
#include "stand_in.h"

using namespace ombrix;

namespace {

// Takes a whole non-negative decimal: "12" passes, while "", "12s" and "-1" fail. `out` may be
// changed even on failure, as "-1" is stored before the sign is checked.
bool number(const std::string& s, long& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

int usage() {
  std::fputs("usage: ombrix-test-service serve NAME RECORD [STOP_DELAY_MS] | exit-code NAME SECONDS | "
             "message FILE ID TEXT\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = platform::commandLineArguments(argc, argv);
  long n = 0;
  if (args.size() >= 3 && args.size() <= 4 && args[0] == "serve") {
    if (args.size() == 4 && !number(args[3], n)) return usage();
    auto st = tools::serveStandIn(args[1], args[2], std::chrono::milliseconds(n));
    if (!st) {
      std::fprintf(stderr, "error: %s\n", st.error().text().c_str());
      return 1;
    }
    return 0;
  }
  if (args.size() == 3 && args[0] == "exit-code" && number(args[2], n)) {
    auto process = tools::openServiceProcess(args[1]);
    if (!process) {
      std::fprintf(stderr, "error: %s\n", process.error().text().c_str());
      return 1;
    }
    std::printf("watching process %lu\n", process->id);
    std::fflush(stdout);
    auto code = tools::waitForExit(*process, std::chrono::seconds(n));
    if (!code) {
      std::fprintf(stderr, "error: %s\n", code.error().text().c_str());
      return 1;
    }
    std::printf("exit code %lu\n", *code);
    return 0;
  }
  if (args.size() == 4 && args[0] == "message" && number(args[2], n)) {
    auto text = tools::eventMessage(args[1], static_cast<uint32_t>(n), args[3]);
    if (!text) {
      std::fprintf(stderr, "error: %s\n", text.error().text().c_str());
      return 1;
    }
    std::printf("%s\n", text->c_str());
    return 0;
  }
  return usage();
}
