// The agent's configuration (agent.json), read once at start and passed by value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip.h"

namespace ombrix {

// The agent's name under the service manager.
inline constexpr const char* kServiceName = "OmbrixAgent";

struct Config {
  std::string BoxIP = "10.77.0.1";
  std::string ClientIP = "10.77.0.2";
  int64_t PrefixLen = 24;
  int64_t APIPort = 47800;
  uint32_t LeaseSeconds = 86400;
  std::vector<std::string> AdapterMatch = {"usb4", "thunderbolt"};
  std::string UpdateFeed;

  Status validate() const;
  std::optional<IPv4> mask() const;
  std::optional<IPv4> boxIP() const;
  std::optional<IPv4> clientIP() const;
  bool onLink(std::string_view address) const;  // text form: IPv4, IPv4-mapped or anything else
  bool onLink(const IPv4& address) const;
};

// The data directory: %ProgramData%\Ombrix.
std::string dataDir();
std::string configPath();
// A refusal names the file, the rule or key and the value (and, for malformed JSON, the line and
// column); keys the record does not know are ignored and, when warnings is given, named there.
Result<Config> loadConfig(std::vector<std::string>* warnings = nullptr);
Result<Config> loadConfigFrom(const std::string& path, std::vector<std::string>* warnings = nullptr);

}  // namespace ombrix
