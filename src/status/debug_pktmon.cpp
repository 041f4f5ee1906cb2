// One capture through Windows' packet monitor, step by step; the runner and the clock come from the caller.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.h"
#include "platform/append_file.h"
#include "platform/files.h"
#include "platform/path.h"
#include "status/debug.h"

namespace ombrix::status {

namespace {

// The error_code overload keeps a missing or locked file from throwing, and the result is dropped
// on purpose.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(platform::toPath(path), ec);
}

}  // namespace

Result<std::string> runPktmonCapture(const pktmonCapture& c, const Context& ctx, Duration recording,
                                     const std::vector<int>& ports) {
  // Runs one pktmon command; a failure carries its arguments, the status text and the trimmed
  // output.
  auto pktmon = [&](std::vector<std::string> args) -> Status {
    platform::runResult r = c.run(ctx, "pktmon.exe", args);
    if (r.status) return ok();
    return fail(fmt::format("pktmon {}: {}: {}", fmt::join(args, " "), r.status.error().text(), trimSpace(r.output)));
  };

  if (auto st = platform::makeDirs(c.folder); !st) return fail(st.error());
  std::string etl = platform::joinPath(c.folder, "capture.etl");
  std::string pcapng = platform::joinPath(c.folder, "capture.pcapng");
  removeQuietly(etl);
  removeQuietly(pcapng);

  (void)pktmon({"stop"});
  // The filter list belongs to pktmon, not to this process, so entries from an earlier run would
  // otherwise widen this capture.
  if (auto st = pktmon({"filter", "remove"}); !st) return fail(st.error());
  for (int port : ports) {
    std::string number = std::to_string(port);
    // Port 48110 becomes the filter "Ombrix48110"; a packet that matches one of the filters is
    // enough to be recorded.
    if (auto st = pktmon({"filter", "add", "Ombrix" + number, "-i", kCaptureMacAddress, "-p", number}); !st)
      return fail(st.error());
  }
  // Packet size 0 makes pktmon record whole packets instead of cutting them short.
  if (auto st = pktmon({"start", "--capture", "--comp", "nics", "--pkt-size", "0", "--file-name", etl,
                        "--file-size", "1024"});
      !st) {
    (void)pktmon({"filter", "remove"});
    return fail(st.error());
  }

  // The recording time, or less when the task's limit passes first.
  (void)c.clock.sleepUntil(ctx, c.clock.monoNow() + recording);

  // The status is held back so that removing the filters is tried even when stopping failed.
  Status stopped = pktmon({"stop"});
  (void)pktmon({"filter", "remove"});
  if (!stopped) return fail(stopped.error());
  if (auto st = pktmon({"etl2pcap", etl, "--out", pcapng}); !st) return fail(st.error());
  // Deleted only after a successful conversion; after a failed one the recording stays until the
  // next capture starts.
  removeQuietly(etl);
  return pcapng;
}

}  // namespace ombrix::status
