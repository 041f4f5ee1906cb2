// The capture's Linux stand-in: a real capture with dumpcap (from Debian's wireshark tools) on the
// cable's interface, as pktmon captures the adapters on Windows.
#include "status/debug.h"

namespace ombrix::status {

captureRunner systemRunCapture(const Clock&, std::function<std::string()> cableInterface) {
  return [cableInterface](const Context& ctx, Duration recording, const std::vector<int>& ports) {
    return runToolCapture({platform::systemProgramRunner(), cableInterface, captureFolder()}, ctx, recording, ports);
  };
}

}  // namespace ombrix::status
