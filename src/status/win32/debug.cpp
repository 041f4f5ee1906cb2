// The capture on Windows: the packet monitor, found on the search path.
#include "status/debug.h"

namespace ombrix::status {

captureRunner systemRunCapture(const Clock& clock, std::function<std::string()>) {
  return [&clock](const Context& ctx, Duration recording, const std::vector<int>& ports) {
    return runPktmonCapture({platform::systemProgramRunner(), clock, captureFolder()}, ctx, recording, ports);
  };
}

}  // namespace ombrix::status
