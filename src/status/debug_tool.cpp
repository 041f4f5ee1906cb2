// One capture with dumpcap on the cable's interface: the packet monitor's filter as a capture filter.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.h"
#include "platform/append_file.h"
#include "platform/files.h"
#include "platform/path.h"
#include "status/debug.h"

namespace ombrix::status {

std::string captureFilter(const std::vector<int>& ports) {
  std::vector<std::string> each;
  for (int port : ports) each.push_back(fmt::format("port {}", port));
  return fmt::format("host {} and ({})", kCaptureMacAddress, fmt::join(each, " or "));
}

Result<std::string> runToolCapture(const toolCapture& c, const Context& ctx, Duration recording,
                                   const std::vector<int>& ports) {
  // Asked anew for each capture, as the adapter may be absent at one time and present at another.
  std::string iface = c.cableInterface();
  if (iface.empty()) return fail("no cable adapter to capture on");
  if (auto st = platform::makeDirs(c.folder); !st) return fail(st.error());
  std::string pcapng = platform::joinPath(c.folder, "capture.pcapng");
  // Recorded under a second name, so a failed run leaves the previous capture.pcapng as it was.
  std::string part = pcapng + ".part";
  std::error_code ec;
  std::filesystem::remove(platform::toPath(part), ec);

  // dumpcap ends the recording itself; whole seconds, at least one.
  auto secs = std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(recording).count());
  // A recording of 1.5 s is passed as duration:2, one of 0 as duration:1.
  std::vector<std::string> args{"-q", "-n", "-i", iface, "-f", captureFilter(ports),
                                "-a", fmt::format("duration:{}", secs), "-w", part};
  platform::runResult r = c.run(ctx, "dumpcap", args);
  if (!r.status) {
    std::filesystem::remove(platform::toPath(part), ec);
    return fail(fmt::format("dumpcap {}: {}: {}", fmt::join(args, " "), r.status.error().text(), trimSpace(r.output)));
  }
  // Renamed only after dumpcap reported success, so the final name does not show a recording in
  // progress.
  if (auto st = platform::renameFile(part, pcapng); !st) return fail(st.error());
  return pcapng;
}

}  // namespace ombrix::status
