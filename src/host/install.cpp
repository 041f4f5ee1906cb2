/*
 * Installs the embedded host beside the agent and keeps a firewall rule for it. installHostAt
 * leaves a matching file alone and otherwise goes through reinstallHostAt, which ends running
 * hosts, writes a temporary file and renames it into place. Process ending, sleeping and script
 * running are passed in, so the logic can run without touching the system.
 */
#include "host/install.h"

#include "base/strings.h"
#include "host/embedded.h"
#include "host/host_version.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/powershell.h"

namespace ombrix::host {

installOps realInstallOps() {
  return {[](Logger& log, const pathTest& test) { endProcesses(log, test); },
          [](const Context& ctx, std::chrono::milliseconds d) { return ctx.sleepFor(d); }};
}

Result<std::string> installHostAt(const Context& ctx, Logger& log, const std::string& path,
                                  std::string_view payload, const installOps& ops) {
  if (path.empty() || payload.empty()) return fail(std::string(kHostNotInBuild));
  // Returning here also leaves a host that is already running from this path undisturbed.
  if (platform::fileHolds(path, payload)) return path;
  return reinstallHostAt(ctx, log, path, payload, ops);
}

Result<std::string> reinstallHostAt(const Context& ctx, Logger& log, const std::string& path,
                                    std::string_view payload, const installOps& ops) {
  // Checked again because reinstallHost comes here directly. hostPath is empty when the agent
  // cannot find its own executable.
  if (path.empty() || payload.empty()) return fail(std::string(kHostNotInBuild));
  // A host left running by an earlier agent would keep the file in use.
  ops.endProcesses(log, [path](std::string_view p) { return equalFold(p, path); });

  // Written beside the target and then renamed, so a failed write leaves the old executable whole.
  std::string tmp = path + ".new";
  if (auto st = platform::writeFile(tmp, payload, true); !st) return fail(st.error());
  Status renamed;
  // The file may stay in use for a moment after its process ends. Eleven tries with 300 ms before
  // each but the first give it about 3 s; cancelling ctx ends the wait early.
  for (int attempt = 0; attempt < 11; attempt++) {
    if (attempt > 0 && ops.sleep(ctx, std::chrono::milliseconds(300))) return fail(ctx.err());
    renamed = platform::renameFile(tmp, path);
    if (renamed) break;
  }
  if (!renamed) return fail(renamed.error());
  log.Printf("host: installed Ombrix Host ({} bytes)", payload.size());
  return path;
}

Result<std::string> installHost(const Context& ctx, Logger& log) {
  auto payload = embeddedHostPayload();
  auto result = installHostAt(ctx, log, hostPath(), payload, realInstallOps());
  // The comparison touched every page of the payload; an idle agent need not keep them resident.
  platform::releasePages(payload);
  return result;
}

Result<std::string> reinstallHost(const Context& ctx, Logger& log) {
  auto payload = embeddedHostPayload();
  auto result = reinstallHostAt(ctx, log, hostPath(), payload, realInstallOps());
  platform::releasePages(payload);
  return result;
}

// Builds a script that can be run repeatedly. The path sits in a single-quoted PowerShell string,
// where a quote is written twice: "C:\It's" becomes 'C:\It''s'. A rule with the right program and
// remote range is kept; any other rule of that name is removed and made anew. The range is
// compared in mask form but created as /24, two spellings of the same network.
std::string firewallScript(std::string_view path) {
  std::string quoted;
  for (char c : path) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "$program = '" + quoted + "'\n"
         "$rule = Get-NetFirewallRule -DisplayName 'Ombrix Host' -ErrorAction SilentlyContinue\n"
         "if ($rule) {\n"
         "  $app = $rule | Get-NetFirewallApplicationFilter\n"
         "  $addr = $rule | Get-NetFirewallAddressFilter\n"
         "  if ($app.Program -eq $program -and $addr.RemoteAddress -eq '10.77.0.0/255.255.255.0') {\n"
         "    Write-Output 'unchanged'\n"
         "    exit 0\n"
         "  }\n"
         "  $rule | Remove-NetFirewallRule\n"
         "}\n"
         "New-NetFirewallRule -DisplayName 'Ombrix Host' -Direction Inbound -Action Allow -Profile Any "
         "-Program $program -RemoteAddress '10.77.0.0/24' | Out-Null\n"
         "Write-Output 'added'\n";
}

// A failure is only logged, since the function returns nothing; the script gets 30 s at most.
void allowHostThroughFirewall(const Context& ctx, Logger& log, const std::string& path, const scriptRunner& run) {
  auto [limited, cancel] = withTimeout(ctx, std::chrono::seconds(30));
  ScopedCancel guard(cancel);
  auto result = run(limited, firewallScript(path));
  std::string out(trimSpace(result.output));
  if (!result.status) {
    log.Printf("host: firewall rule: {} ({})", result.status.error().text(), out);
    return;
  }
  // The script's other answer, "unchanged", is not logged, so repeated calls stay quiet.
  if (out == "added") log.Printf("host: firewall opened for Ombrix Host on the cable's network");
}

void allowHostThroughFirewall(const Context& ctx, Logger& log, const std::string& path) {
  allowHostThroughFirewall(ctx, log, path, [](const Context& ctx, std::string_view script) {
    return platform::powershell(ctx, script);
  });
}

}  // namespace ombrix::host
