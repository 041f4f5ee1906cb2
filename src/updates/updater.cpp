#include "updates/updater.h"

#include <boost/regex.hpp>
#include <fmt/format.h>

#include "base/secrets.h"
#include "base/timefmt.h"
#include "updates/gamepad_driver.h"

namespace ombrix::updates {

namespace {

Error wrongType(const json::value& v, std::string_view into) {
  return Error(fmt::format("json: cannot unmarshal {} into {}", json::kindName(v), into));
}

// A release object of the feed; null or absent gives an empty one.
Result<release> readRelease(const json::value* v) {
  release r;
  if (!v || v->is_null()) return r;
  if (!v->is_object()) return fail(wrongType(*v, "a release object"));
  const auto& o = v->get_object();
  if (auto st = json::readString(o, "version", r.Version); !st) return fail(st.error());
  if (auto st = json::readString(o, "url", r.URL); !st) return fail(st.error());
  if (auto st = json::readString(o, "sha256", r.SHA256); !st) return fail(st.error());
  return r;
}

}  // namespace

updater::updater(Config cfg, Logger& log, http::httpsClientOps client, const Clock& clock,
                 githubHosts github)
    : cfg_(std::move(cfg)), log_(log), http_(std::move(client)), clock_(clock), github_(std::move(github)) {}

Status updater::getJSON(const Context& ctx, const std::string& url, json::value& out) {
  http::Header h;
  h.set("User-Agent", std::string(kAgentUserAgent));
  h.set("Cache-Control", "no-cache");
  std::string body;
  int status = 0;
  bool capped = false;
  http::httpsSink sink{[&](const http::httpsResponseHead& head) -> Status {
                         status = head.status;
                         if (status != 200) return fail(fmt::format("{} answered {}", url, status));
                         return ok();
                       },
                       [&](std::string_view chunk) -> Status {
                         size_t room = kMaxJSONBody - body.size();
                         body.append(chunk.substr(0, room));
                         if (chunk.size() > room) {
                           capped = true;
                           return fail("over the cap");  // ends the transfer; never shown
                         }
                         return ok();
                       }};
  auto st = http_.get(ctx, url, h, sink);
  if (!st && !capped) return st;
  // A document cut at the cap reads as malformed JSON.
  auto v = json::parse(body);
  if (!v) return fail(v.error());
  out = std::move(*v);
  return ok();
}

Result<release> updater::feedRelease(const Context& ctx, std::string_view member) {
  json::value doc;
  if (auto st = getJSON(ctx, cfg_.UpdateFeed, doc); !st) return fail(st.error());
  if (!doc.is_object()) return fail(wrongType(doc, "the feed object"));
  auto r = readRelease(json::member(doc.get_object(), member));
  if (!r) return r;
  // The feed must supply the hash too, unlike GitHub, where a release without a digest is still
  // returned.
  if (r->Version.empty() || r->URL.empty() || r->SHA256.empty())
    return fail(fmt::format("feed has no complete {} entry", member));
  if (!r->URL.starts_with("https://")) return fail(fmt::format("{} download must use https", member));
  return r;
}

Result<release> updater::agentRelease(const Context& ctx) { return feedRelease(ctx, "agent"); }
Result<release> updater::hostRelease(const Context& ctx) { return feedRelease(ctx, "host"); }

Result<release> updater::githubRelease(const Context& ctx, const std::string& repository,
                                       const std::string& assetPattern) {
  json::value doc;
  if (auto st = getJSON(ctx, github_.api + "/repos/" + repository + "/releases/latest", doc); !st)
    return fail(st.error());
  if (!doc.is_object()) return fail(wrongType(doc, "a release document"));
  const auto& o = doc.get_object();
  std::string tag;
  if (auto st = json::readString(o, "tag_name", tag); !st) return fail(st.error());
  // Compiled before the assets are read, so a malformed pattern is reported as such even when the
  // release has no assets.
  boost::regex pattern;
  try {
    pattern.assign(assetPattern, boost::regex::perl);
  } catch (const std::exception& e) {
    return fail(fmt::format("asset pattern: {}", e.what()));
  }
  const json::value* assets = json::member(o, "assets");
  if (assets && !assets->is_null()) {
    if (!assets->is_array()) return fail(wrongType(*assets, "the assets list"));
    for (const auto& a : assets->get_array()) {
      if (a.is_null()) continue;
      if (!a.is_object()) return fail(wrongType(a, "an asset object"));
      std::string name, url, digest;
      const auto& ao = a.get_object();
      if (auto st = json::readString(ao, "name", name); !st) return fail(st.error());
      if (auto st = json::readString(ao, "browser_download_url", url); !st) return fail(st.error());
      if (auto st = json::readString(ao, "digest", digest); !st) return fail(st.error());
      bool matches = false;
      try {
        // A search, not a full match: the pattern may hit anywhere in the name unless it carries
        // its own anchors.
        matches = boost::regex_search(name, pattern);
      } catch (const std::exception&) {
        matches = false;  // a name too complex for the matcher is no match
      }
      if (!matches) continue;
      release r;
      // Drops every leading v or V, so "v1.2.3" becomes "1.2.3"; a tag of nothing else gives an
      // empty version.
      size_t skip = tag.find_first_not_of("vV");
      r.Version = skip == std::string::npos ? std::string() : tag.substr(skip);
      r.URL = url;
      // Cuts the seven characters of "sha256:" to leave bare digits; a value without that prefix
      // is kept unchanged.
      r.SHA256 = digest.starts_with("sha256:") ? digest.substr(7) : digest;
      return r;
    }
  }
  return fail(fmt::format("no matching download in {} {}", repository, tag));
}

latestReleases updater::check(const Context& ctx, bool force) {
  {
    std::lock_guard lock(mu_);
    if (!force && latest_ && clock_.monoNow() - latestAt_ < kCheckCacheLifetime) return *latest_;
  }
  latestReleases fresh;
  if (!cfg_.UpdateFeed.empty()) {
    if (auto r = agentRelease(ctx)) {
      fresh.Agent = *r;
    } else {
      fresh.Errors.push_back(hideSecrets("agent: " + r.error().text()));
    }
    if (auto r = hostRelease(ctx)) {
      fresh.Host = *r;
    } else {
      fresh.Errors.push_back(hideSecrets("host: " + r.error().text()));
    }
  }
  if (auto r = githubRelease(ctx, std::string(kGamepadRepository), std::string(kGamepadAssetPattern))) {
    fresh.Gamepad = *r;
  } else {
    fresh.Errors.push_back(hideSecrets("gamepad: " + r.error().text()));
    fresh.Gamepad = release{std::string(kGamepadFallbackVersion), github_.downloads + std::string(kGamepadFallbackPath), ""};
  }
  fresh.CheckedAt = formatRFC3339Nano(clock_.wallNow());
  std::lock_guard lock(mu_);
  latest_ = fresh;
  latestAt_ = clock_.monoNow();
  return fresh;
}

updateStatus updater::currentStatus() {
  std::lock_guard lock(mu_);
  return status_;
}

void updater::setStatus(const std::function<void(updateStatus&)>& change) {
  // The callback runs under mu_, which is not recursive: calling currentStatus, check or
  // clearLatest from inside it would deadlock.
  std::lock_guard lock(mu_);
  change(status_);
}

void updater::clearLatest() {
  std::lock_guard lock(mu_);
  latest_.reset();
}

}  // namespace ombrix::updates
