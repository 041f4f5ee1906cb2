// The capture state, the capture task and its two endpoints.
#include "status/debug.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/timefmt.h"
#include "http/content.h"
#include "http/write_json.h"
#include "platform/file.h"
#include "platform/files.h"
#include "shared/config.h"
#include "status/request_body.h"

namespace ombrix::status {

namespace {

constexpr size_t kCaptureBodyLimit = 1024;
constexpr const char* kSecondsRule = "seconds must be 1 to 300";

std::string portList(const std::vector<int>& ports) { return fmt::format("[{}]", fmt::join(ports, " ")); }

}  // namespace

// Test and claim happen under one lock, so of two simultaneous starts one gets nullopt and the
// other the running capture's end.
std::optional<TimePoint> captureState::begin(TimePoint until) {
  std::lock_guard lock(mu_);
  if (f_.running) return f_.until;
  f_.running = true;
  f_.until = until;
  f_.err.clear();
  return std::nullopt;
}

// Each begin() that returned nullopt needs a finish(); until then running stays true and further
// starts are refused.
void captureState::finish(const Result<std::string>& outcome, Logger& log) {
  std::lock_guard lock(mu_);
  f_.running = false;
  if (!outcome) {
    // The old path stays, but handleLatestCapture answers with this error until a new start clears
    // it.
    f_.err = outcome.error().text();
    log.Printf("debug: capture failed: {}", f_.err);
    return;
  }
  f_.path = *outcome;
  log.Printf("debug: capture saved to {}", f_.path);
}

captureState::fields captureState::copy() const {
  std::lock_guard lock(mu_);
  return f_;
}

void runCaptureTask(const debugParts& p, int seconds) {
  // Not tied to the request or the agent: the limit alone ends it.
  auto [limited, cancel] = withTimeout(Context::background(), std::chrono::seconds(seconds) + kCaptureGrace);
  ScopedCancel guard(cancel);
  p.capture.finish(p.platformRunCapture(limited, std::chrono::seconds(seconds), capturePorts), p.log);
}

void handleStartCapture(const debugParts& p, http::ResponseWriter& w, http::Request& r) {
  // A null body leaves this at 0, which the range check below refuses with the same 400.
  int64_t seconds = 0;
  auto doc = decodeOneValue(r, kCaptureBodyLimit);
  if (!doc || !(doc->is_object() || doc->is_null())) return writeError(w, 400, kSecondsRule);
  if (doc->is_object() && !json::readInt(doc->get_object(), "seconds", seconds)) return writeError(w, 400, kSecondsRule);
  if (seconds < kMinCaptureSeconds || seconds > kMaxCaptureSeconds) return writeError(w, 400, kSecondsRule);

  // The end of the recording only. The task may go on after it: 60 seconds of recording run under
  // a limit of 60 + 180 = 240, and running stays true until finish().
  TimePoint until = p.clock.wallNow() + std::chrono::seconds(seconds);
  if (auto running = p.capture.begin(until)) {
    json::object reply;
    reply.emplace("error", "a capture is already running");
    reply.emplace("until", formatRFC3339Nano(*running));
    return writeJSON(w, 409, reply);
  }
  p.log.Printf("debug: packet capture for {} s (ports {}) requested by {}", seconds, portList(capturePorts),
               r.remoteAddr);
  // Copied because the task can outlive this request. The log, clock and capture state inside are
  // still references, so they must outlive the task.
  debugParts task = p;
  p.spawn([task, secs = int(seconds)] { runCaptureTask(task, secs); });
  json::object reply;
  reply.emplace("capturing", true);
  reply.emplace("until", formatRFC3339Nano(until));
  writeJSON(w, 202, reply);
}

void handleLatestCapture(const debugParts& p, http::ResponseWriter& w, http::Request& r) {
  captureState::fields f = p.capture.copy();
  // Tested first, since a start keeps the previous path, which would otherwise be served during
  // the new recording.
  if (f.running) {
    json::object reply;
    reply.emplace("error", "capture still running");
    reply.emplace("until", formatRFC3339Nano(f.until));
    return writeJSON(w, 409, reply);
  }
  // Tested before the path, as a failed capture leaves an earlier file's path in place.
  if (!f.err.empty()) return writeError(w, 500, f.err);
  if (f.path.empty()) return writeError(w, 404, "no capture yet");
  // Opened only to find out whether the file can still be read, so that a failure becomes a 404
  // before the download headers are set; serveFile gets the path, not this handle.
  if (auto opened = platform::openFile::open(f.path, platform::openFile::access::read); !opened) {
    return writeError(w, 404, opened.error().text());
  }
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", kCaptureDownloadName));
  http::serveFile(w, r, f.path);
}

std::string captureFolder() { return platform::joinPath(dataDir(), "debug"); }

}  // namespace ombrix::status
