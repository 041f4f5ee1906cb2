#include "core/agent.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/format.h"
#include "base/ticker.h"
#include "base/version.h"
#include "platform/memory.h"

namespace ombrix::core {

namespace {

constexpr auto kTickEvery = std::chrono::seconds(2);
constexpr auto kAddressRetry = std::chrono::seconds(10);
constexpr auto kStopWait = std::chrono::seconds(5);
constexpr auto kLongRun = std::chrono::seconds(60);
constexpr auto kBackoffStep = std::chrono::seconds(2);
constexpr auto kBackoffMax = std::chrono::seconds(30);

bool contains(const std::vector<IPv4>& list, const IPv4& ip) {
  return std::find(list.begin(), list.end(), ip) != list.end();
}

std::string formatAddresses(const std::vector<IPv4>& list) {
  std::vector<std::string> items;
  items.reserve(list.size());
  for (const auto& ip : list) items.push_back(formatIPv4(ip));
  return goList(items);
}

}  // namespace

agent::agent(Logger& l, Config c, agentOps o, const Clock& clk, agentParts parts)
    : log(l),
      cfg(std::move(c)),
      clock(clk),
      started(clk.wallNow()),
      ops_(std::move(o)),
      parts_(std::move(parts)),
      settings_(newSettingsStore()) {}

agent::~agent() {
  // Listeners still running (a test that never stopped them) are told to end before we wait.
  for (server* s : {&dhcp_, &api_})
    if (s->cancel) s->cancel();
  tasks_.join();
}

bool agent::spawn(std::function<void()> fn) { return tasks_.spawn(std::move(fn)); }

void agent::run(const Context& ctx) {
  log.Printf("Ombrix agent {} starting (box {}, mac {}, api port {})", kAgentVersion, cfg.BoxIP, cfg.ClientIP,
             cfg.APIPort);
  if (!settings_->loadProblem().empty())
    log.Printf("settings: {}; using the default of {} minutes", settings_->loadProblem(),
               settings_->get().UnpluggedSleepMinutes);

  for (const startTask& task : ops_.startOrder) {
    if (task.awaited) {
      task.run(*this, ctx);
      continue;
    }
    (void)spawn([this, ctx, &task] {
      if (task.limit == Duration::zero()) return task.run(*this, ctx);
      auto [limited, cancel] = withTimeout(ctx, task.limit);
      ScopedCancel release(cancel);
      task.run(*this, limited);
    });
  }

  // The first tick at once; one that takes longer than the period is followed at once by the next.
  // By the second the start's short-lived work (the process scan, the helper's and the host's starts)
  // is over, and the heap it left free goes back to the system.
  int passes = 0;
  passEveryBeat(clock, kTickEvery, ctx, [&] {
    tick(ctx);
    if (++passes == 2) platform::trimHeap();
  });

  stopServers();
  log.Printf("agent stopped");
}

void agent::tick(const Context& ctx) {
  std::optional<adapterInfo> found;
  if (ops_.findAdapter) {
    auto scan = ops_.findAdapter(cfg);
    if (!scan) {
      noteErr("adapter scan: " + scan.error().text());
      return;
    }
    found = std::move(*scan);
  }

  std::optional<adapterInfo> prev;
  {
    std::lock_guard lock(mu_);
    prev = adapter_;
    adapter_ = found;
    if (found && found->Up) lastLinkUp_ = clock.wallNow();
  }
  bool up = found && found->Up;
  if (ops_.applyPower) ops_.applyPower(*this, ctx, up);

  if (!up) {
    if (prev && prev->Up) log.Printf("link: Thunderbolt adapter gone or down");
    if (!waitingSaid_) {
      std::vector<std::string> words;
      for (const auto& w : cfg.AdapterMatch) words.push_back(goQuote(w));
      log.Printf("link: waiting for a network adapter whose description contains {} (adapter_match)",
                 fmt::format("{}", fmt::join(words, " or ")));
      waitingSaid_ = true;
    }
    stopServers();
    return;
  }
  waitingSaid_ = false;

  if (!prev || !prev->Up || prev->Index != found->Index)
    log.Printf("link: found {} ({}, index {})", goQuote(found->Description), found->Name, found->Index);
  if (linkIndex_ != found->Index) {
    stopServers();
    linkIndex_ = found->Index;
  }

  auto want = cfg.boxIP();
  adapterInfo ad = *found;  // a rescan after a new address replaces it
  bool has = want && contains(ad.IPv4, *want);
  bool others = std::any_of(ad.IPv4.begin(), ad.IPv4.end(), [&](const IPv4& ip) { return !want || ip != *want; });
  if (!has || others) {
    if (!has) stopServers();
    auto now = clock.monoNow();
    if (!lastIPAttempt_ || now - *lastIPAttempt_ >= kAddressRetry) {
      lastIPAttempt_ = now;
      log.Printf("link: assigning {}/{} to {} (has {})", cfg.BoxIP, cfg.PrefixLen, goQuote(ad.Name),
                 formatAddresses(ad.IPv4));
      if (ops_.ensureStaticIP) {
        // The error carries its own wording.
        if (auto st = ops_.ensureStaticIP(ctx, ad, cfg); !st) {
          noteErr(st.error().text());
        } else if (auto again = rescanSameAdapter(ad.Index)) {
          // The Mac should not wait a whole pass for the listeners once the address is in place.
          ad = std::move(*again);
          has = contains(ad.IPv4, *want);
        }
      }
    }
    if (!has) return;
  }

  // Still in its duplicate-address test otherwise: a later tick starts the listeners.
  if (!contains(ad.ReadyIPv4, *want)) return;
  if (ops_.serveDHCP) {
    uint32_t index = ad.Index;
    ensure(ctx, dhcp_, [this, index](const Context& c) { return ops_.serveDHCP(*this, c, index); });
  }
  if (ops_.serveAPI) ensure(ctx, api_, [this](const Context& c) { return ops_.serveAPI(*this, c); });
}

std::optional<adapterInfo> agent::rescanSameAdapter(uint32_t index) {
  if (!ops_.findAdapter) return std::nullopt;
  auto scan = ops_.findAdapter(cfg);
  if (!scan || !*scan || !(*scan)->Up || (*scan)->Index != index) return std::nullopt;
  std::lock_guard lock(mu_);
  adapter_ = **scan;
  return **scan;
}

void agent::ensure(const Context& ctx, server& srv, serveFunc serve) {
  bool waiting;
  {
    std::lock_guard lock(srv.mu);
    waiting = clock.monoNow() < srv.retryAt;
  }
  if (srv.running() || waiting) return;

  auto [runCtx, cancel] = withCancel(ctx);
  auto done = std::make_shared<Event>();
  srv.cancel = cancel;
  srv.done = done;
  bool started = spawn([this, &srv, runCtx, done, serve = std::move(serve)] {
    auto start = clock.monoNow();
    Status result;
    try {
      result = serve(runCtx);
    } catch (const std::exception& e) {
      result = fail(std::string("unexpected failure: ") + e.what());
    }
    bool stopped = runCtx.cancelled();
    if (!stopped) {
      // The back-off is in place before done is signalled, so no tick can restart early.
      std::lock_guard lock(srv.mu);
      auto now = clock.monoNow();
      if (now - start > kLongRun) srv.failures = 0;
      srv.failures++;
      srv.retryAt = now + std::min<Duration>(kBackoffStep * srv.failures, kBackoffMax);
    }
    done->set();
    if (!stopped && !result) noteErr(srv.name + ": " + result.error().text());
  });
  if (!started) {
    done->set();
    noteErr(srv.name + ": no thread to serve on");
  }
}

void agent::stopServers() {
  for (server* s : {&dhcp_, &api_}) {
    if (!s->cancel) continue;
    s->cancel();
    if (!s->done->waitFor(kStopWait)) log.Printf("warning: {} server slow to stop", s->name);
    s->cancel = CancelFunc();
    s->done.reset();
    std::lock_guard lock(s->mu);
    s->failures = 0;
    s->retryAt = MonoTime{};
  }
}

void agent::noteErr(const std::string& message) { errors_.note(message); }

std::string agent::lastError() { return errors_.last(); }

std::optional<adapterInfo> agent::currentAdapter() {
  std::lock_guard lock(mu_);
  return adapter_;
}

TimePoint agent::lastLinkUpTime() {
  std::lock_guard lock(mu_);
  return lastLinkUp_;
}

std::pair<std::optional<adapterInfo>, TimePoint> agent::linkState() {
  std::lock_guard lock(mu_);
  return {adapter_, lastLinkUp_};
}

}  // namespace ombrix::core
