#include "host/install.h"

#include <cerrno>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/strings.h"
#include "host/embedded.h"
#include "host/host_version.h"
#include "platform/files.h"
#include "platform/powershell.h"

namespace ombrix {

namespace {

#ifdef _WIN32
Error systemError(const std::string& what) {
  DWORD e = GetLastError();
  return Error(what + ": " + std::string(trimSpace(std::system_category().message(static_cast<int>(e)))),
               static_cast<int>(e));
}

Status writePlain(const std::string& path, std::string_view data) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(systemError("open " + path));
  Status st;
  while (!data.empty() && st) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) st = fail(systemError("write " + path));
    data.remove_prefix(written);
  }
  CloseHandle(h);
  return st;
}

Status renameOver(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail(systemError("rename " + from + " " + to));
  return ok();
}
#else
Error systemError(const std::string& what, int e) {
  return Error(what + ": " + std::generic_category().message(e), e);
}

Status writePlain(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return fail(systemError("open " + path, errno));
  Status st;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      st = fail(systemError("write " + path, errno));
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return st;
}

Status renameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(systemError("rename " + from + " " + to, errno));
  return ok();
}
#endif

}  // namespace

installOps realInstallOps() {
  return {[](Logger& log, const pathTest& test) { endProcesses(log, test); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

Result<std::string> installHostAt(Logger& log, const std::string& path, std::string_view payload,
                                  const installOps& ops) {
  if (path.empty() || payload.empty()) return fail(std::string(kHostNotInBuild));
  if (auto existing = platform::readFile(path); existing && *existing == payload) return path;

  // A host left running by an earlier agent would keep the file in use.
  ops.endProcesses(log, [path](std::string_view p) { return equalFold(p, path); });

  std::string tmp = path + ".new";
  if (auto st = writePlain(tmp, payload); !st) return fail(st.error());
  Status renamed;
  for (int attempt = 0; attempt < 11; attempt++) {
    if (attempt > 0) ops.sleep(std::chrono::milliseconds(300));
    renamed = renameOver(tmp, path);
    if (renamed) break;
  }
  if (!renamed) return fail(renamed.error());
  log.Printf("host: installed Ombrix Host ({} bytes)", payload.size());
  return path;
}

Result<std::string> installHost(Logger& log) {
  return installHostAt(log, hostPath(), embeddedHostPayload(), realInstallOps());
}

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

void allowHostThroughFirewall(Logger& log, const std::string& path, const scriptRunner& run) {
  auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(30));
  ScopedCancel guard(cancel);
  auto result = run(ctx, firewallScript(path));
  std::string out(trimSpace(result.output));
  if (!result.status) {
    log.Printf("host: firewall rule: {} ({})", result.status.error().text(), out);
    return;
  }
  if (out == "added") log.Printf("host: firewall opened for Ombrix Host on the cable's network");
}

void allowHostThroughFirewall(Logger& log, const std::string& path) {
  allowHostThroughFirewall(log, path, [](const Context& ctx, std::string_view script) {
    return platform::powershell(ctx, script);
  });
}

}  // namespace ombrix
