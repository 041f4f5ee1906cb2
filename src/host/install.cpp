#include "host/install.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/strings.h"
#include "host/embedded.h"
#include "host/host_version.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/powershell.h"

namespace ombrix::host {

installOps realInstallOps() {
  // The payload lies in the executable's own pages: once compared or written they are given back,
  // so that the agent's start never holds the whole payload resident.
  return {[](Logger& log, const pathTest& test) { endProcesses(log, test); },
          [](const Context& ctx, std::chrono::milliseconds d) { return ctx.sleepFor(d); },
          [](std::string_view done) { platform::releasePages(done); }};
}

namespace {

using platform::openFile;

// Whether the file at path holds exactly payload, read and compared a slice at a time.
bool holdsPayload(const std::string& path, std::string_view payload, const installOps& ops) {
  auto f = openFile::open(path, openFile::access::read);
  if (!f) return false;
  auto size = f->size();
  if (!size || *size != payload.size()) return false;
  std::vector<char> buf(kPayloadSlice);
  for (size_t at = 0; at < payload.size();) {
    size_t want = std::min(kPayloadSlice, payload.size() - at), got = 0;
    while (got < want) {
      auto n = f->readSome(std::span<char>(buf.data() + got, want - got));
      if (!n || *n == 0) return false;
      got += *n;
    }
    bool same = payload.substr(at, want) == std::string_view(buf.data(), want);
    at += want;
    ops.release(payload.substr(0, at));
    if (!same) return false;
  }
  char extra;
  auto n = f->readSome(std::span<char>(&extra, 1));
  return n && *n == 0;
}

Status writePayload(const std::string& path, std::string_view payload, const installOps& ops) {
  auto f = openFile::open(path, openFile::access::replace, true);
  if (!f) return fail(f.error());
  for (size_t at = 0; at < payload.size();) {
    size_t want = std::min(kPayloadSlice, payload.size() - at);
    if (auto st = f->writeAll(payload.substr(at, want)); !st) return st;
    at += want;
    ops.release(payload.substr(0, at));
  }
  return f->close();
}

}  // namespace

Result<std::string> installHostAt(const Context& ctx, Logger& log, const std::string& path,
                                  std::string_view payload, const installOps& ops) {
  if (path.empty() || payload.empty()) return fail(std::string(kHostNotInBuild));
  if (holdsPayload(path, payload, ops)) return path;
  return reinstallHostAt(ctx, log, path, payload, ops);
}

Result<std::string> reinstallHostAt(const Context& ctx, Logger& log, const std::string& path,
                                    std::string_view payload, const installOps& ops) {
  if (path.empty() || payload.empty()) return fail(std::string(kHostNotInBuild));
  // A host left running by an earlier agent would keep the file in use.
  ops.endProcesses(log, [path](std::string_view p) { return equalFold(p, path); });

  std::string tmp = path + ".new";
  if (auto st = writePayload(tmp, payload, ops); !st) return fail(st.error());
  Status renamed;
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
  return installHostAt(ctx, log, hostPath(), payload, realInstallOps());
}

Result<std::string> reinstallHost(const Context& ctx, Logger& log) {
  auto payload = embeddedHostPayload();
  return reinstallHostAt(ctx, log, hostPath(), payload, realInstallOps());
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
