// The debug packet capture: the capture state, the capture task and the two Box API endpoints; the
// parts the debug endpoints share.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "http/handler.h"
#include "platform/process.h"
#include "platform/xinput.h"

namespace ombrix::status {

// The watched ports, in filter order.
inline const std::vector<int> capturePorts{48110, 48098, 48099, 48100};
// The Mac's fixed address in the filters, whatever the configuration says.
inline constexpr const char* kCaptureMacAddress = "10.77.0.2";
inline constexpr int kMinCaptureSeconds = 1;
inline constexpr int kMaxCaptureSeconds = 300;
// The whole capture task ends at the recording time plus this.
inline constexpr std::chrono::seconds kCaptureGrace{180};
inline constexpr const char* kCaptureDownloadName = "ombrix-capture.pcapng";

// platformRunCapture: one whole capture of the ports for the recording time; the pcapng file's path.
using captureRunner =
    std::function<Result<std::string>(const Context& ctx, Duration recording, const std::vector<int>& ports)>;

class captureState {
 public:
  struct fields {
    bool running = false;
    TimePoint until{};
    std::string path;  // the last capture produced; kept through later starts and failures
    std::string err;   // the last failure; cleared by a start
  };

  // Marks a capture as running until the given time; when one already runs, leaves everything as it
  // is and returns that capture's end.
  std::optional<TimePoint> begin(TimePoint until);
  // The task's end: the file's path, or the failure (logged while the state is held).
  void finish(const Result<std::string>& outcome, Logger& log);
  fields copy() const;

 private:
  mutable std::mutex mu_;
  fields f_;
};

// platformXInputStates, as the agent's own process reads the controllers.
using xinputReader = std::function<Result<std::array<platform::xinputState, 4>>()>;

// What the debug endpoints reach.
struct debugParts {
  Logger& log;
  const Clock& clock;
  captureState& capture;
  captureRunner platformRunCapture;
  std::function<void(std::function<void()>)> spawn;  // runs a task in the background, joined by its owner
  xinputReader platformXInputStates;
};

// The capture task: the recording under a limit of seconds + 180, then the result into the state.
void runCaptureTask(const debugParts& p, int seconds);

void handleStartCapture(const debugParts& p, http::ResponseWriter& w, http::Request& r);
void handleLatestCapture(const debugParts& p, http::ResponseWriter& w, http::Request& r);

// The capture folder, "debug" in the data directory.
std::string captureFolder();

// The pktmon steps of one capture, through the given runner: the Windows platformRunCapture.
struct pktmonCapture {
  platform::programRunner run;
  const Clock& clock;
  std::string folder;  // holds capture.etl and capture.pcapng
};
Result<std::string> runPktmonCapture(const pktmonCapture& c, const Context& ctx, Duration recording,
                                     const std::vector<int>& ports);

// The Linux capture: dumpcap on the cable's interface with the same filter, written as pcapng.
struct toolCapture {
  platform::programRunner run;
  std::function<std::string()> cableInterface;  // empty while there is no cable adapter
  std::string folder;
};
// "host 10.77.0.2 and (port A or port B ...)".
std::string captureFilter(const std::vector<int>& ports);
Result<std::string> runToolCapture(const toolCapture& c, const Context& ctx, Duration recording,
                                   const std::vector<int>& ports);

// This system's capture, for platformRunCapture.
captureRunner systemRunCapture(const Clock& clock, std::function<std::string()> cableInterface);

}  // namespace ombrix::status
