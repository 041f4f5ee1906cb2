#include "display/control.h"

#include <chrono>

#include "base/json.h"
#include "base/timefmt.h"
#include "display/vdd_patterns.h"
#include "http/write_json.h"
#include "platform/files.h"
#include "shared/config.h"

namespace ombrix::display {

namespace {

constexpr size_t kModeBodyLimit = 16384;
constexpr size_t kLoggingBodyLimit = 1024;
constexpr auto kRequestReload = std::chrono::seconds(30);
constexpr auto kReportLimit = std::chrono::seconds(30);
constexpr auto kMonitorCheckAfter = std::chrono::seconds(6);
constexpr std::string_view kHDROff = "<HDRPlus>false</HDRPlus>";
constexpr std::string_view kVirtualMonitor = "VDD by MTT";

// A JSON number that fits a 64-bit integer; null leaves it as it is.
Status readIntValue(const json::value& v, int64_t& out) {
  // A null side keeps the 0 it started with, so [null, 1080] decodes without error and is refused
  // later by the range check in handleDisplayMode.
  if (v.is_null()) return ok();
  if (v.is_int64()) {
    out = v.get_int64();
    return ok();
  }
  return fail("json: cannot unmarshal into int");
}

void writeText(http::ResponseWriter& w, const std::string& text) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(200);
  (void)w.write(text);  // the status is out; a failed write has nobody to tell
}

json::object addedReply(bool added, size_t count) {
  json::object o;
  o["added"] = added;
  o["count"] = count;
  return o;
}

}  // namespace

Result<displayModeRequest> decodeDisplayModeRequest(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return fail(doc.error());
  displayModeRequest req;
  // A null body is a valid request without sizes; handleDisplayMode then refuses it for having
  // none.
  if (doc->is_null()) return req;
  if (!doc->is_object()) return fail("json: cannot unmarshal into the request");
  const auto& obj = doc->get_object();
  if (auto st = json::readInt(obj, "width", req.width); !st) return fail(st.error());
  if (auto st = json::readInt(obj, "height", req.height); !st) return fail(st.error());
  const json::value* sizes = json::member(obj, "sizes");
  if (sizes && !sizes->is_null()) {
    if (!sizes->is_array()) return fail("json: cannot unmarshal into field sizes");
    for (const auto& item : sizes->get_array()) {
      vddSize s;
      // A null item still becomes an entry of 0 by 0: it counts towards the limit of 20 and fails
      // the range check instead of being dropped.
      if (!item.is_null()) {
        if (!item.is_array()) return fail("json: cannot unmarshal into field sizes");
        // A pair: missing members stay 0, members after the second are not read.
        const auto& pair = item.get_array();
        if (pair.size() > 0)
          if (auto st = readIntValue(pair[0], s.width); !st) return fail(st.error());
        if (pair.size() > 1)
          if (auto st = readIntValue(pair[1], s.height); !st) return fail(st.error());
      }
      req.sizes.push_back(s);
    }
  }
  return req;
}

std::string hdrMarkerPath() { return platform::joinPath(dataDir(), "vdd-hdr-failed"); }

// Only the existence of the marker counts; the time written in it is not read back here.
bool vddHDRFailed(const std::string& markerPath) { return platform::fileExists(markerPath); }

void markVddHDRFailed(const std::string& markerPath, TimePoint now) {
  (void)platform::writeFileAtomic(markerPath, formatRFC3339(std::chrono::floor<std::chrono::seconds>(now)));
}

void fixVddSettings(const displayDeps& d, const Context& ctx) {
  // Held to the end, including the wait for the monitor. The step that turns HDR off writes back
  // the text prepared before that wait, so an edit let in meanwhile would be lost.
  std::lock_guard lock(d.display);
  auto read = d.ops.platformReadVddSettings();
  if (!read) return;  // no driver, or no settings file
  auto trimmed = trimVddResolutions(*read);
  auto limited = limitVddRefreshRates(trimmed.text);
  std::string text = std::move(limited.text);
  bool changed = trimmed.changed || limited.changed;

  bool markerFound = vddHDRFailed(d.markerPath);
  bool hdrSwitchedOn = false;
  // HDR is switched on only where the file spells it out as off and no earlier attempt left a
  // marker. A file without that element is left alone.
  if (!markerFound && text.find(kHDROff) != std::string::npos) {
    if (auto on = setVddOption(text, "HDRPlus", true)) {
      text = std::move(*on);
      changed = true;
      hdrSwitchedOn = true;
    }
  }
  // A file that already meets the limits ends here on later starts, which spares the display a
  // needless reload.
  if (!changed) return;

  if (auto st = d.ops.platformWriteVddSettings(text); !st) {
    d.log.Printf("display: could not limit the virtual display refresh rates: {}", st.error().text());
    return;
  }
  if (auto st = d.ops.platformRestartVdd(ctx); !st) {
    d.log.Printf("display: could not reload the virtual display: {}", st.error().text());
    return;
  }
  d.log.Printf("display: virtual display settings updated (refresh rates [{} {}], at most {} sizes, HDR {})",
               kVddRefreshRates[0], kVddRefreshRates[1], kMaxVddSizes, !markerFound);
  if (!hdrSwitchedOn) return;

  if (d.clock.sleepUntil(ctx, d.clock.monoNow() + kMonitorCheckAfter)) return;
  auto report = d.ops.platformDescribeDisplays(ctx);
  // A failed report is no proof that the monitor is missing, so HDR stays on and no marker is
  // written. Only a good report without the monitor's name leads to the fallback.
  if (!report.status || report.text.find(kVirtualMonitor) != std::string::npos) return;
  d.log.Printf("display: the virtual monitor did not come back with HDR on; turning HDR off again");
  // With the marker in place, later starts leave the restored "off" value alone. Without it each
  // start would switch HDR on, lose the monitor and switch back again.
  markVddHDRFailed(d.markerPath, d.clock.wallNow());
  auto off = setVddOption(text, "HDRPlus", false);
  if (!off) return;
  if (!d.ops.platformWriteVddSettings(*off)) return;
  (void)d.ops.platformRestartVdd(ctx);
}

void handleDisplayMode(const displayDeps& d, http::ResponseWriter& w, http::Request& r) {
  auto body = r.readBody(kModeBodyLimit);
  if (!body) return writeError(w, 400, "invalid JSON");
  auto req = decodeDisplayModeRequest(*body);
  if (!req) return writeError(w, 400, "invalid JSON");
  std::vector<vddSize> sizes = std::move(req->sizes);
  if (req->width != 0 || req->height != 0) sizes.push_back({req->width, req->height});
  if (sizes.empty() || sizes.size() > kMaxRequestedSizes) return writeError(w, 400, "give 1 to 20 sizes");
  for (const auto& s : sizes) {
    for (int64_t side : {s.width, s.height})
      if (side < kMinSide || side > kMaxSide || side % 2 != 0)
        return writeError(w, 400, "width and height must be even, 640 to 7680");
  }

  std::lock_guard lock(d.display);
  auto read = d.ops.platformReadVddSettings();
  if (!read) return writeError(w, 500, read.error().text());
  auto edit = addVddSizes(*read, sizes);
  if (!edit) return writeError(w, 500, edit.error().text());
  if (edit->full) {
    json::object o;
    o["error"] = "the virtual display already lists the most sizes it can";
    o["added"] = edit->added;
    return writeJSON(w, 409, o);
  }
  size_t added = edit->added;
  const std::string& text = edit->text;
  if (added == 0) return writeJSON(w, 200, addedReply(false, 0));

  if (auto st = d.ops.platformWriteVddSettings(text); !st) return writeError(w, 500, st.error().text());
  auto [ctx, cancel] = withTimeout(r.ctx, kRequestReload);
  ScopedCancel release(cancel);
  if (auto st = d.ops.platformRestartVdd(ctx); !st) {
    json::object o;
    o["error"] = st.error().text();
    o["added"] = true;
    return writeJSON(w, 500, o);
  }
  d.log.Printf("display: added {} size(s) to the virtual display, {} listed (requested by {})", added,
               vddSizeCount(text), r.remoteAddr);
  writeJSON(w, 200, addedReply(true, added));
}

void handleVddLogging(const displayDeps& d, http::ResponseWriter& w, http::Request& r) {
  auto body = r.readBody(kLoggingBodyLimit);
  if (!body) return writeError(w, 400, "invalid JSON");
  auto doc = json::parse(*body);
  if (!doc || !(doc->is_null() || doc->is_object())) return writeError(w, 400, "invalid JSON");
  // This default stands when the body is null, so such a request switches logging off.
  bool enabled = false;
  if (doc->is_object())
    if (auto st = json::readBool(doc->get_object(), "enabled", enabled); !st) return writeError(w, 400, "invalid JSON");

  std::lock_guard lock(d.display);
  auto read = d.ops.platformReadVddSettings();
  if (!read) return writeError(w, 500, read.error().text());
  auto text = setVddOption(*read, "logging", enabled);
  if (!text) return writeError(w, 500, text.error().text());
  if (auto st = d.ops.platformWriteVddSettings(*text); !st) return writeError(w, 500, st.error().text());
  {
    auto [ctx, cancel] = withTimeout(r.ctx, kRequestReload);
    ScopedCancel release(cancel);
    if (auto st = d.ops.platformRestartVdd(ctx); !st) return writeError(w, 500, st.error().text());
  }
  if (auto st = d.ops.platformSetVddLogging(enabled); !st) return writeError(w, 500, st.error().text());
  d.log.Printf("display: virtual display logging {} (requested by {})", enabled, r.remoteAddr);
  json::object o;
  o["logging"] = enabled;
  writeJSON(w, 200, o);
}

void handleVddLog(const displayDeps& d, http::ResponseWriter& w, http::Request&) {
  auto logs = d.ops.platformReadVddLogs();
  std::string text = std::move(logs.text);
  // The error is appended to whatever was read, and the answer is still a 200 with plain text, so
  // partial logs are not lost. handleDebugDisplays does the same with its report.
  if (!logs.status) text += "\nerror: " + logs.status.error().text();
  writeText(w, text);
}

void handleDebugDisplays(const displayDeps& d, http::ResponseWriter& w, http::Request& r) {
  auto [ctx, cancel] = withTimeout(r.ctx, kReportLimit);
  ScopedCancel release(cancel);
  auto report = d.ops.platformDescribeDisplays(ctx);
  std::string text = std::move(report.text);
  // The count of sizes is an extra: when the settings cannot be read, the line is left out and the
  // report still goes out.
  if (auto settings = d.ops.platformReadVddSettings())
    text += "\n== vdd_settings.xml resolutions: " + std::to_string(vddSizeCount(*settings)) + " listed\n";
  if (!report.status) text += "\nerror: " + report.status.error().text();
  writeText(w, text);
}

}  // namespace ombrix::display
