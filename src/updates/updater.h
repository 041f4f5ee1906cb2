// The updater: which versions the feed and GitHub offer, the cached result of the last check, the
// state of the install that runs, and the verified download.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/task_group.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/logger.h"
#include "base/version.h"
#include "http/https_client.h"
#include "shared/config.h"
#include "updates/release.h"

namespace ombrix::updates {

inline constexpr size_t kMaxJSONBody = 4u << 20;
inline constexpr std::chrono::hours kCheckCacheLifetime{1};

// Where GitHub is reached; the real hosts unless a test's name resolution points them elsewhere.
struct githubHosts {
  std::string api = "https://api.github.com";
  std::string downloads = "https://github.com";
};

class updater {
 public:
  updater(Config cfg, Logger& log, http::httpsClientOps client,
          const Clock& clock = SystemClock::instance(), githubHosts github = {});

  // The latest releases, fresh or from the cache (reused for an hour unless forced). Never fails:
  // what went wrong is in Errors.
  latestReleases check(const Context& ctx, bool force);
  // Fetches and decodes one JSON document of at most kMaxJSONBody bytes; any status but 200 is
  // "<url> answered <status>".
  Status getJSON(const Context& ctx, const std::string& url, json::value& out);
  Result<release> agentRelease(const Context& ctx);
  Result<release> hostRelease(const Context& ctx);
  // The repository's ("owner/name") latest release: the first asset whose name matches the pattern.
  Result<release> githubRelease(const Context& ctx, const std::string& repository, const std::string& assetPattern);

  // Streams the release to dest + ".part" in 256 KiB pieces through SHA-256, then renames it over dest.
  // While a length is announced, the progress is bytes received × weight ÷ length.
  Status download(const Context& ctx, const release& r, const std::string& dest, double weight);

  updateStatus currentStatus();
  void setStatus(const std::function<void(updateStatus&)>& change);
  // Forgets the cached check (after a successful install).
  void clearLatest();

  const Config& config() const { return cfg_; }
  Logger& log() { return log_; }
  const http::httpsClientOps& client() const { return http_; }
  const githubHosts& github() const { return github_; }
  const Clock& clock() const { return clock_; }
  // The installs started through the API; joined when the updater goes.
  taskGroup& tasks() { return tasks_; }

 private:
  Result<release> feedRelease(const Context& ctx, std::string_view member);

  const Config cfg_;
  Logger& log_;
  const http::httpsClientOps http_;
  const Clock& clock_;
  const githubHosts github_;

  std::mutex mu_;
  updateStatus status_;                 // mu_
  std::optional<latestReleases> latest_;  // mu_
  MonoTime latestAt_{};                 // mu_: when the cached check finished
  taskGroup tasks_;  // last: joined before the rest goes
};

}  // namespace ombrix::updates
