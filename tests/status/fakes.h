// In-memory stand-ins for the status tests: a measurement source, and a logger.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status/status.h"

namespace ombrix::status::testing {

class fakeStatusPlatform {
 public:
  using systemTimes = statusPlatformOps::systemTimes;
  using memory = statusPlatformOps::memory;
  using disk = statusPlatformOps::disk;

  // The platform's operations, answered by this fake, which must outlive them.
  statusPlatformOps ops() {
    statusPlatformOps o;
    o.getSystemTimes = [this] { return getSystemTimes(); };
    o.memoryStatus = [this] { return memoryStatus(); };
    o.diskSpace = [this] { return diskSpace(); };
    o.tickCount64 = [this] { return tickCount64(); };
    o.openQuery = [this] { return openQuery(); };
    o.processorNameString = [this] { return processorNameString(); };
    o.displayAdapterDescriptions = [this] { return displayAdapterDescriptions(); };
    return o;
  }

  // Readings handed out one per call; the last one repeats, advanced by step when one is given.
  std::deque<std::optional<systemTimes>> times;
  std::optional<systemTimes> step;
  std::optional<memory> mem;
  std::optional<disk> dsk;
  uint64_t tickMs = 0;
  bool queryOpens = true;
  // Counter path -> the values counterValues returns; a path not in here cannot be added.
  std::map<std::string, std::optional<std::vector<double>>, std::less<>> counters;
  std::string processor;
  std::vector<std::string> adapters;

  int collects = 0;
  int closes = 0;

  std::optional<systemTimes> getSystemTimes() {
    std::lock_guard lock(mu_);
    if (times.empty()) return std::nullopt;
    auto t = times.front();
    if (times.size() > 1) {
      times.pop_front();
    } else if (step && t) {
      times.front() = systemTimes{t->idle + step->idle, t->kernel + step->kernel, t->user + step->user};
    }
    return t;
  }
  std::optional<memory> memoryStatus() { return mem; }
  std::optional<disk> diskSpace() { return dsk; }
  uint64_t tickCount64() { return tickMs; }

  std::unique_ptr<counterQuery> openQuery() {
    if (!queryOpens) return nullptr;
    return std::make_unique<query>(*this);
  }
  void setCounter(std::string_view path, std::optional<std::vector<double>> values) {
    std::lock_guard lock(mu_);
    counters[std::string(path)] = std::move(values);
  }
  std::string processorNameString() { return processor; }
  std::vector<std::string> displayAdapterDescriptions() { return adapters; }

 private:
  // Counts its collections and its one close on the platform.
  class query final : public counterQuery {
   public:
    explicit query(fakeStatusPlatform& p) : p_(p) {}
    ~query() override { ++p_.closes; }
    counterHandle addCounter(std::string_view path) override {
      std::lock_guard lock(p_.mu_);
      auto it = p_.counters.find(path);
      if (it == p_.counters.end()) return 0;
      p_.handles_.push_back(it->first);
      return p_.handles_.size();
    }
    void collect() override { ++p_.collects; }
    std::optional<std::vector<double>> counterValues(counterHandle counter) override {
      std::lock_guard lock(p_.mu_);
      if (counter == 0 || counter > p_.handles_.size()) return std::nullopt;
      return p_.counters.at(p_.handles_[counter - 1]);
    }

   private:
    fakeStatusPlatform& p_;
  };

  std::mutex mu_;
  std::vector<std::string> handles_;
};

}  // namespace ombrix::status::testing
