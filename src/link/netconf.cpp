/*
 * Finds the cable's adapter by words in its description and sets the box's address on it.
 * findAdapter takes the system's list and leaves the choice to chooseAdapter, which works on plain
 * records; ensureStaticIP then addresses the adapter by its index.
 */
#include "link/netconf.h"

#include <fmt/format.h>

#include "base/format.h"
#include "base/strings.h"
#include "platform/static_address.h"

namespace ombrix::link {
namespace {

adapterInfo toAdapterInfo(const platform::rawAdapter& raw) {
  adapterInfo a;
  a.Index = raw.index;
  a.Name = raw.name;
  a.Description = raw.description;
  a.Up = raw.up;
  for (const auto& addr : raw.ipv4) {
    a.IPv4.push_back(addr.ip);
    // ReadyIPv4 is the subset of IPv4 that can be used already.
    if (addr.preferred) a.ReadyIPv4.push_back(addr.ip);
  }
  return a;
}

}  // namespace

bool matchesAdapter(std::string_view text, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (!w.empty() && containsFold(text, w)) return true;
  return false;
}

std::optional<adapterInfo> chooseAdapter(const std::vector<platform::rawAdapter>& adapters,
                                         const std::vector<std::string>& words) {
  // Points into the caller's vector; toAdapterInfo copies from it before returning.
  const platform::rawAdapter* firstDown = nullptr;
  for (const auto& raw : adapters) {
    if (!matchesAdapter(raw.description, words)) continue;
    if (raw.up) return toAdapterInfo(raw);
    if (!firstDown) firstDown = &raw;
  }
  if (firstDown) return toAdapterInfo(*firstDown);
  return std::nullopt;
}

Result<std::optional<adapterInfo>> findAdapter(const Config& cfg) {
  auto adapters = platform::listAdapters();
  // A failed listing is an error, whereas a list without a match is a success holding nullopt.
  if (!adapters) return std::unexpected(adapters.error());
  return chooseAdapter(*adapters, cfg.AdapterMatch);
}

Error staticIPError(const adapterInfo& adapter, const platform::runResult& run) {
  // Reading the error of a successful status is not allowed, hence the substitute text.
  Error cause = run.status ? Error("unknown failure") : run.status.error();
  return Error::withCause(
      fmt::format("set static ip on {}: {}: {}", goQuote(adapter.Name), cause.text(), trimSpace(run.output)), cause);
}

Status ensureStaticIP(const Context& ctx, const adapterInfo& adapter, const Config& cfg) {
  // The address goes into a script as text: only the parsed address's own form, never the raw setting.
  auto box = cfg.boxIP();
  if (!box) {
    // Wrapped as a failed run with no output, so both failures share one message format.
    return fail(staticIPError(adapter, {"", fail(fmt::format("box address {} is not IPv4", goQuote(cfg.BoxIP)))}));
  }
  auto run = platform::setStaticAddress(ctx, adapter.Index, *box, cfg.PrefixLen);
  if (!run.status) return fail(staticIPError(adapter, run));
  return ok();
}

}  // namespace ombrix::link
