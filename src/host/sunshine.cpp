#include "host/sunshine.h"

#include "base/strings.h"
#include "platform/powershell.h"
#include "platform/registry.h"

namespace ombrix::host {

namespace {

std::string trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

uninstallCommand msiexecRemove(std::string productCode) {
  return {"msiexec.exe", {"/x", std::move(productCode), "/qn", "/norestart"}};
}

// Besides 0, msiexec reports success with 3010 (restart needed) and 1641 (restart begun).
bool uninstalled(const platform::runResult& run) {
  auto code = platform::exitCode(run);
  return code && (*code == 0 || *code == 3010 || *code == 1641);
}

}  // namespace

// Matches on the start of the name, in any case: "Sunshine 1.0" counts, "My Sunshine" does not.
bool isSunshine(std::string_view displayName) { return toLower(displayName).starts_with("sunshine"); }

std::vector<entry> findSunshine(const registryReader& reg) {
  std::vector<entry> found;
  for (std::string_view location : {kUninstallNative, kUninstall32}) {
    auto keys = reg.subkeys(std::string(location));
    // One missing location must not hide entries in the other, so it is skipped.
    if (!keys) continue;
    for (const auto& key : *keys) {
      std::string path = std::string(location) + "\\" + key;
      if (!reg.readable(path)) continue;
      // A missing value becomes an empty string. Without a DisplayName the entry cannot match;
      // without an UninstallString it can still be removed when its key is a product code.
      entry e{key, reg.string(path, "DisplayName").value_or(""), reg.string(path, "UninstallString").value_or("")};
      if (isSunshine(e.name)) found.push_back(std::move(e));
    }
  }
  return found;
}

std::optional<uninstallCommand> uninstallCommandFor(const entry& e) {
  // A key in braces is taken as the MSI product code, whatever the uninstall string says.
  if (e.key.size() >= 2 && e.key.front() == '{' && e.key.back() == '}') return msiexecRemove(e.key);
  std::string lower = toLower(e.uninstall);
  if (lower.find("msiexec") == std::string::npos) {
    if (e.uninstall.empty()) return std::nullopt;
    size_t exe = lower.find(".exe");
    std::string program = exe != std::string::npos && exe > 0 ? trimQuotes(std::string_view(e.uninstall).substr(0, exe + 4))
                                                              : trimQuotes(e.uninstall);
    return uninstallCommand{program, {"/S"}};
  }
  size_t open = e.uninstall.find('{');
  // msiexec without a product code names nothing that can be removed silently: left alone.
  if (open == std::string::npos) return std::nullopt;
  size_t close = e.uninstall.find('}', open);
  // Only the code in braces is kept, so "MsiExec.exe /I{AB}" runs as a silent /x of {AB}.
  return msiexecRemove(e.uninstall.substr(open, close == std::string::npos ? std::string::npos : close - open + 1));
}

void removeSunshineOnce(const Context& parent, Logger& log, const sunshineOps& ops) {
  auto entries = findSunshine(ops.registry);
  if (entries.empty()) return;
  // One budget covers stopping the service and all the uninstallers together, not each of them.
  auto [ctx, cancel] = withTimeout(parent, kUninstallBudget);
  ScopedCancel guard(cancel);
  (void)ops.stopService(ctx, kSunshineService);  // it may not exist
  for (const auto& e : entries) {
    auto cmd = uninstallCommandFor(e);
    if (!cmd) continue;
    log.Printf("sunshine: uninstalling {} (Ombrix Host replaces it)", e.name);
    auto run = ops.run(ctx, cmd->program, cmd->args);
    if (uninstalled(run))
      log.Printf("sunshine: uninstalled");
    else
      log.Printf("sunshine: uninstall failed: {} {}", run.status.error().text(), trimSpace(run.output));
  }
  // Derived from parent and not from ctx, so uninstallers that used up their budget do not take
  // the firewall step's time.
  auto [fwCtx, fwCancel] = withTimeout(parent, kSunshineFirewallTimeout);
  ScopedCancel fwGuard(fwCancel);
  if (ops.powershell(fwCtx, kSunshineFirewallScript).status) log.Printf("sunshine: firewall rule removed");
}

registryReader systemRegistry() {
  return {platform::registrySubkeys, platform::registryKeyReadable, platform::registryString};
}

sunshineOps realSunshineOps() {
  return {systemRegistry(), [](const Context& ctx, std::string_view name) { return controlService(ctx, name, true); },
          platform::systemProgramRunner(),
          [](const Context& ctx, std::string_view script) { return platform::powershell(ctx, script); }};
}

// Linux has no registry: no entry is ever found, so nothing is logged and nothing runs.
void removeSunshineOnce(const Context& ctx, Logger& log) { removeSunshineOnce(ctx, log, realSunshineOps()); }

Status controlService(const Context& ctx, std::string_view name, bool stop, const connectFunc& connect,
                      const Clock& clock) {
  auto manager = connect();
  if (!manager) return fail(manager.error());
  auto service = manager->open(name);
  if (!service) return fail(service.error());
  if (!stop) return (*service)->start();
  if (auto st = (*service)->stop(); !st) {
    if (st.error().code() == platform::kErrorServiceNotActive) return ok();
    return st;
  }
  for (int polls = 0;; polls++) {
    auto state = (*service)->queryState();
    if (!state) return fail(state.error());
    if (*state == platform::kServiceStopped || polls == 30) return ok();  // 30 waits: given up, silently
    if (clock.sleepUntil(ctx, clock.monoNow() + std::chrono::seconds(1))) return fail(ctx.err());
  }
}

Status controlService(const Context& ctx, std::string_view name, bool stop) {
  return controlService(ctx, name, stop, [] { return platform::systemServiceManagerOps(); }, SystemClock::instance());
}

}  // namespace ombrix::host
