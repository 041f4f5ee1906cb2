// The records of the update check and install: what is offered, what a check found, how an install goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace ombrix::updates {

// One offered version.
struct release {
  std::string Version;
  std::string URL;
  std::string SHA256;  // hexadecimal; empty when unknown

  bool operator==(const release&) const = default;
};

// The result of one check.
struct latestReleases {
  std::optional<release> Agent;
  std::optional<release> Host;
  std::optional<release> Gamepad;  // always set after a check
  std::string CheckedAt;           // RFC 3339, local time with offset and fractional seconds
  std::vector<std::string> Errors;
};

// The state of the install that runs (or last ran).
struct updateStatus {
  std::string State = "idle";  // "idle", "running", "done" or "failed"
  std::string Component;       // "agent", "host" or "gamepad"
  std::string Message;
  double Progress = -1;  // 0 to 1, or -1 when unknown
  std::string Version;

  bool operator==(const updateStatus&) const = default;
};

// JSON forms, members in field order, empty optional members left out.
json::object toJSON(const release& r);
json::object toJSON(const latestReleases& l);
json::object toJSON(const updateStatus& s);

}  // namespace ombrix::updates
