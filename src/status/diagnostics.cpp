#include "status/diagnostics.h"

#include "base/format.h"
#include "base/go_value.h"
#include "base/ip.h"
#include "base/secrets.h"
#include "base/sorted_json.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "base/version.h"
#include "platform/files.h"
#include "status/log_tail.h"

namespace ombrix::status {

namespace {

// The processor architecture the agent is built for, in the words the Mac's app expects.
constexpr const char* kArchitecture =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "arm64";
#else
    "unknown";
#endif

std::string boolText(bool b) { return b ? "true" : "false"; }

// Turns each address into text first, so goList can print the link's addresses just as it prints
// the wake adapters' addresses, which are strings already.
std::string addressList(const std::vector<IPv4>& ips) {
  std::vector<std::string> text;
  for (const auto& ip : ips) text.push_back(formatIPv4(ip));
  return goList(text);
}

void line(std::string& out, const std::string& text) {
  out += text;
  out += '\n';
}

struct logFile {
  const char* title;
  const char* folder;  // inside the data directory; empty for the directory itself
  const char* name;
  size_t keep;
};

// The sections appear in the report in this order; the last number caps the lines kept from that
// file.
constexpr logFile kLogs[] = {
    {"Agent log", "", "agent.log", 300},
    {"Update log", "", "update.log", 80},
    {"Setup log", "", "setup.log", 120},
    {"Ombrix Host log", "Host", "host.log", 200},
};

}  // namespace

std::string diagnosticsReport(const diagnosticsParts& p, const Context& request) {
  const diagnosticsSources& from = p.from;
  std::string out;
  line(out, "Box: " + from.hostName());
  line(out, "System: " + from.windowsVersion() + " (" + kArchitecture + ")");
  line(out, "Ombrix Agent: " + std::string(kAgentVersion) + ", running since " + formatRFC3339(p.started));
  line(out, "Ombrix streamer: " + from.hostVersion());
  line(out, "Controller driver (ViGEmBus): " + boolText(from.gamepadDriverInstalled()));
  line(out, "Update address set: " + boolText(!p.cfg.UpdateFeed.empty()));
  line(out, "Settings: " + goRecord({{"UnpluggedSleepMinutes", std::to_string(from.settings().UnpluggedSleepMinutes)}}));
  updates::updateStatus u = from.updateStatus();
  line(out, "Update status: " + goRecord({{"State", u.State},
                                          {"Component", u.Component},
                                          {"Message", u.Message},
                                          {"Progress", goFloat(u.Progress)},
                                          {"Version", u.Version}}));

  linkView link = from.link();
  if (link.adapter) {
    line(out, "Thunderbolt adapter: " + goQuote(link.adapter->Description) + " (" + link.adapter->Name +
                  ") up=" + boolText(link.adapter->Up) + " addresses=" + addressList(link.adapter->IPv4));
  } else {
    line(out, "Thunderbolt adapter: not present");
  }
  if (link.lastLinkUp != TimePoint{}) line(out, "Mac last plugged in: " + formatRFC3339(link.lastLinkUp));
  if (!link.lastErr.empty()) line(out, "Last error: " + link.lastErr);
  for (const auto& a : from.wakeAdapters(p.cfg)) {
    line(out, "Network adapter: " + a.Name + " (" + a.Description + ") mac=" + a.MAC +
                  " wireless=" + boolText(a.Wireless) + " up=" + boolText(a.Up) + " ip=" + goList(a.IPv4));
  }

  // The two live probes share one limit, tied to the request.
  auto [probe, cancel] = withTimeout(request, kDiagnosticsProbeLimit);
  ScopedCancel guard(cancel);
  out += "\n===== Controller driver (ViGEmBus) =====\n" + from.gamepadDriverState(probe) + "\n";
  out += "\n===== Ombrix Host =====\n" + json::encodeIndent(json::sortedKeys(from.hostSnapshot()), "  ") + "\n";
  auto health = from.hostHealth(probe);
  line(out, "health: " + (health ? goValue(*health) : health.error().text()));

  for (const auto& log : kLogs) {
    std::string folder = *log.folder ? platform::joinPath(p.dataDir, log.folder) : p.dataDir;
    appendTail(out, log.title, platform::joinPath(folder, log.name), log.keep);
  }
  // Sent as UTF-8 whatever the logs hold, and without the credentials any piece may carry.
  return hideSecrets(toValidUtf8(out));
}

void handleDiagnostics(const diagnosticsParts& p, http::ResponseWriter& w, http::Request& r) {
  // The report is complete before the status goes out, and the request's context is the parent of
  // the probes' limit.
  std::string report = diagnosticsReport(p, r.ctx);
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(200);
  (void)w.write(report);
}

}  // namespace ombrix::status
