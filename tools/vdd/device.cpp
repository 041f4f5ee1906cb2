/*
 * Models the device as a state file plus logs, with nothing kept in memory between calls. A
 * restart loads the old state, scans the settings text, decides whether the monitor comes up, logs
 * the outcome and saves the new state. The report is built from the saved state alone, so an edit
 * to the settings shows only after the next restart.
 */
#include "device.h"

#include <fmt/format.h>

#include <chrono>

#include "base/json.h"
#include "base/timefmt.h"
#include "display/vdd_patterns.h"
#include "display/vdd_settings.h"
#include "platform/append_file.h"
#include "platform/files.h"

namespace ombrix::vdd {

namespace {

using namespace display;

// What the device takes from the settings file.
struct settings {
  int64_t sizes = 0;
  std::string firstSize;
  std::vector<std::string> rates;
  bool hdr = false;
  bool logging = false;
};

bool optionValue(std::string_view text, std::string_view name) {
  optionScanner s(text, name);
  optionMatch m;
  bool value = false;
  while (s.next(m)) value = m.value;  // the last one counts
  return value;
}

settings readSettings(std::string_view text) {
  settings out;
  sizeScanner s(text);
  sizeMatch m;
  while (s.next(m)) {
    // Every size is counted, but only the first is kept as text, rebuilt from the parsed numbers.
    if (out.sizes++ == 0)
      out.firstSize = fmt::format("{}x{}", parseVddNumber(m.width), parseVddNumber(m.height));
  }
  rateScanner r(text);
  rateMatch rm;
  while (r.next(rm)) {
    std::string_view e = rm.element;
    // Drops the opening tag by its length, then keeps what stands before the next '<':
    // "<g_refresh_rate>60</g_refresh_rate>" yields "60".
    e.remove_prefix(std::string_view("<g_refresh_rate>").size());
    out.rates.emplace_back(e.substr(0, e.find('<')));
  }
  out.hdr = optionValue(text, "HDRPlus");
  out.logging = optionValue(text, "logging");
  return out;
}

// Lines of one call share a single timestamp and go out in one write. Failures are dropped, so a
// log that can't be written never fails a restart.
void appendLog(const std::string& path, const std::vector<std::string>& lines) {
  (void)platform::makeDirs(platform::dirName(path));
  auto f = platform::appendFile::open(path);
  if (!f) return;
  std::string stamp = formatRFC3339(SysClock::now());
  std::string text;
  for (const auto& l : lines) text += stamp + " " + l + "\n";
  (void)f->write(text);
}

std::string join(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) s += (s.empty() ? "" : " ") + i;
  return s;
}

}  // namespace

std::string statePath(const std::string& folder) { return platform::joinPath(folder, "ombrix-vdd-state.json"); }

// A missing or unparsable file gives the defaults, not an error, so a first restart in a new
// folder counts from 0 to 1.
deviceState loadState(const std::string& folder) {
  deviceState s;
  auto text = platform::readFile(statePath(folder));
  if (!text) return s;
  auto obj = json::parseObject(*text);
  if (!obj) return s;
  (void)json::readBool(*obj, "fail_with_hdr", s.failWithHDR);
  (void)json::readInt(*obj, "starts", s.starts);
  (void)json::readBool(*obj, "running", s.running);
  (void)json::readBool(*obj, "monitor", s.monitor);
  (void)json::readInt(*obj, "sizes", s.sizes);
  (void)json::readString(*obj, "first_size", s.firstSize);
  return s;
}

// The keys must match those loadState reads. The whole file is rewritten, so callers load first
// and change only what they mean to; otherwise the HDR switch and the start count would be lost.
Status saveState(const std::string& folder, const deviceState& s) {
  json::object o;
  o["fail_with_hdr"] = s.failWithHDR;
  o["starts"] = s.starts;
  o["running"] = s.running;
  o["monitor"] = s.monitor;
  o["sizes"] = s.sizes;
  o["first_size"] = s.firstSize;
  return platform::writeFileAtomic(statePath(folder), json::encodeIndent(o, "  ") + "\n");
}

Status restartDevice(const std::string& folder) {
  deviceState state = loadState(folder);
  std::string log = platform::joinPath(folder, "vdd_driver.log");
  appendLog(log, {"device stopped"});
  std::string settingsPath = platform::joinPath(folder, "vdd_settings.xml");
  auto text = platform::readFile(settingsPath);
  // Counted before the settings are checked, so a failed start counts as well.
  state.starts++;
  if (!text) {
    // The sizes from the last good start stay in the state; the report ignores them while the
    // device isn't running.
    state.running = false;
    state.monitor = false;
    appendLog(log, {"device start failed: " + text.error().text()});
    if (auto st = saveState(folder, state); !st) return st;
    return fail("the virtual display driver could not read " + settingsPath);
  }
  settings s = readSettings(*text);
  state.running = true;
  state.sizes = s.sizes;
  state.firstSize = s.firstSize.empty() ? "1920x1080" : s.firstSize;
  // Only HDR on together with the switch keeps the monitor away. The device still counts as
  // running then, so the report says "OK" with no monitor and a "0x0" controller.
  state.monitor = !(s.hdr && state.failWithHDR);
  std::vector<std::string> lines = {
      "device started (start " + std::to_string(state.starts) + ")",
      fmt::format("settings: {} sizes, refresh rates [{}], HDR {}, logging {}", s.sizes, join(s.rates), s.hdr,
                  s.logging),
      state.monitor ? "monitor VDD by MTT connected at " + state.firstSize
                    : std::string("monitor failed to start with HDR on"),
  };
  appendLog(log, lines);
  // With logging on, the driver's own debug log as well, one folder level down.
  if (s.logging) appendLog(platform::joinPath(platform::joinPath(folder, "Logs"), "vdd_debug.txt"), lines);
  return saveState(folder, state);
}

std::string describe(const std::string& folder) {
  // With no state file the defaults apply, and the status reads "Error".
  deviceState s = loadState(folder);
  std::string status = s.running ? "OK" : "Error";
  std::string size = s.firstSize.empty() ? "1920x1080" : s.firstSize;
  std::string out = "== Virtual display driver\n";
  out += "Virtual Display Driver (stand-in) | status " + status + " | ROOT\\DISPLAY\\0000\n";
  out += "== Monitors\n";
  if (s.running && s.monitor) out += "VDD by MTT | status OK | DISPLAY\\MTT1337\\1&0&UID0\n";
  out += "== Video controllers\n";
  out += "Virtual Display Driver (stand-in) | " + (s.running && s.monitor ? size : std::string("0x0")) + " | status " +
         status + "\n";
  out += "== Screens\n";
  if (s.running && s.monitor) out += "\\\\.\\DISPLAY1 | " + size + " | primary True\n";
  return out;
}

}  // namespace ombrix::vdd
