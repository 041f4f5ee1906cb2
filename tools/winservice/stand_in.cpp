/*
 * Runs a minimal service whose visible work is two lines in a record file. The dispatcher calls
 * the lambda, which reports itself running and then handles control requests in a loop until a
 * stop arrives.
 */
#include "stand_in.h"

#include <thread>

#include "platform/append_file.h"
#include "platform/service.h"

namespace ombrix::tools {

namespace {

void note(const std::string& record, const std::string& line) {
  auto f = platform::appendFile::open(record);
  if (f) (void)f->write(line + "\r\n");
}

}  // namespace

Status serveStandIn(const std::string& name, const std::string& record, std::chrono::milliseconds stopDelay) {
  using namespace platform;
  return runServiceDispatcher(name, [&](const std::vector<std::string>&, controlQueue& requests,
                                        const statusReporter& report) -> std::pair<bool, uint32_t> {
    report({.state = kServiceRunning, .accepts = kAcceptStop});
    note(record, name + " running");
    for (;;) {
      auto req = requests.wait();
      // A wait that brings no request just starts the next one.
      if (!req) continue;
      if (req->cmd == kControlInterrogate) {
        report(req->current);
        continue;
      }
      if (req->cmd != kControlStop) continue;
      // The hint is a second longer than the sleep, so a delay of 3000 announces 4000 ms.
      auto hint = static_cast<uint32_t>(stopDelay.count()) + 1000;
      report({.state = kServiceStopPending, .checkPoint = 1, .waitHint = hint});
      std::this_thread::sleep_for(stopDelay);
      // Written before the lambda returns, while the last state reported is still stop-pending.
      note(record, name + " stopped");
      return {false, 0};
    }
  });
}

}  // namespace ombrix::tools
