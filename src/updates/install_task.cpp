#include "updates/install_task.h"

#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/format.h"
#include "base/secrets.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/sys_error.h"
#include "updates/agent_replace.h"
#include "updates/gamepad_install.h"
#include "updates/host_update.h"

namespace ombrix::updates {

namespace {

constexpr std::array<componentInfo, 3> kComponents{{
    {"agent", "box software", "ombrix-agent.exe"},
    {"host", "Ombrix streamer", "ombrix-host.exe"},
    {"gamepad", "controller driver", "ViGEmBus-setup.exe"},
}};

std::string joined(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& e : errors) out += (out.empty() ? "" : "; ") + e;
  return out;
}

Result<std::optional<release>> chooseRelease(const installDeps& deps, const latestReleases& latest,
                                             const componentInfo& c) {
  if (c.name == "agent") {
    if (deps.updateFeed.empty()) return fail("this box has no update address yet; run the newest box setup once");
    if (latest.Agent && latest.Agent->SHA256.empty()) return fail("the agent download has no checksum");
    return latest.Agent;
  }
  if (c.name == "host") {
    if (latest.Host && latest.Host->SHA256.empty()) return fail("the streamer download has no checksum");
    // The version becomes the installed file's name: one that cannot is refused before the download.
    if (latest.Host && !usableHostVersion(latest.Host->Version))
      return fail(fmt::format("the streamer version {:?} cannot name a file", latest.Host->Version));
    return latest.Host;
  }
  return latest.Gamepad;
}

// A refused install leaves nothing in the download folder: neither the file nor a partial one.
void discardDownload(const std::string& file) {
  for (const std::string& path : {file, file + ".part"}) {
    std::error_code ec;
    std::filesystem::remove(platform::toPath(path), ec);
  }
}

}  // namespace

const componentInfo* findComponent(std::string_view name) {
  for (const auto& c : kComponents)
    if (c.name == name) return &c;
  return nullptr;
}

Status start(const installDeps& deps, std::string_view component) {
  const componentInfo* c = findComponent(component);
  if (!c) return fail(fmt::format("unknown component {}", goQuote(component)));
  bool running = false;
  // The test and the claim happen in one setStatus call, so two requests at the same moment cannot
  // both find the status free. The outcome leaves through running, as the callback returns
  // nothing.
  deps.setStatus([&](updateStatus& s) {
    if (s.State == "running") {
      running = true;
      return;
    }
    // The whole status is replaced, so no version or message of an earlier install remains.
    // Progress is -1 until the download begins.
    s = updateStatus{"running", std::string(c->name), "Checking for the newest version...", -1, ""};
  });
  if (running) return fail("an update is already running");
  // deps is captured by copy because the task outlives this call; c may stay a pointer since it
  // points into the constant table.
  deps.spawn([deps, c] { runInstallTask(deps, *c); });
  return ok();
}

Result<std::string> install(const installDeps& deps, const Context& ctx, const componentInfo& c) {
  latestReleases latest = deps.forcedCheck(ctx);
  auto chosen = chooseRelease(deps, latest, c);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return fail(fmt::format("could not find the newest {}: {}", c.displayName, joined(latest.Errors)));
  const release& rel = **chosen;

  std::error_code ec;
  std::filesystem::create_directories(platform::toPath(deps.downloadDir), ec);
  if (ec) return fail(platform::systemError("mkdir " + deps.downloadDir, ec));
  std::string file = platform::joinPath(deps.downloadDir, c.downloadFile);

  std::string what = fmt::format("the {} {}...", c.displayName, rel.Version);
  deps.setStatus([&](updateStatus& s) {
    s.Message = "Downloading " + what;
    s.Progress = 0;
    s.Version = rel.Version;
  });
  if (auto st = deps.download(ctx, rel, file, kDownloadWeight); !st) return failWrap("download failed", st.error());
  deps.setStatus([&](updateStatus& s) {
    s.Message = "Installing " + what;
    s.Progress = kInstallingProgress;
  });
  if (auto st = deps.putInPlace(ctx, c, file, rel.Version); !st) {
    discardDownload(file);
    return fail(st.error());
  }
  return rel.Version;
}

void runInstallTask(const installDeps& deps, const componentInfo& c) {
  // Its own time-out, tied to no request: the Mac's call has long been answered.
  auto [ctx, cancel] = withTimeout(Context::background(), deps.timeout);
  ScopedCancel guard(cancel);
  auto version = install(deps, ctx, c);
  if (!version) {
    std::string why = hideSecrets(version.error().text());  // a download address may carry a password
    deps.log->Printf("update {}: failed: {}", c.name, why);
    deps.setStatus([&](updateStatus& s) {
      s.State = "failed";
      s.Message = why;
      s.Progress = -1;
    });
    return;
  }
  deps.log->Printf("update {}: installed {}", c.name, *version);
  deps.setStatus([&](updateStatus& s) {
    s.State = "done";
    s.Message = c.name == "agent" ? "The box software is restarting with version " + *version + "."
                                  : "Installed version " + *version + ".";
    s.Progress = 1;
    s.Version = *version;
  });
  deps.clearLatest();
}

Status putInPlace(const Context& ctx, Logger& log, const componentInfo& c, const std::string& file,
                  const std::string& version) {
  if (c.name == "agent") return replaceAgent(file, log);
  if (c.name == "host") return installHostUpdate(file, version, log);
  return installGamepadDriver(ctx, file, log);
}

}  // namespace ombrix::updates
