/*
 * Reads the agent's configuration from JSON over built-in defaults and answers questions about the
 * cable's subnet. Loading decodes member by member into a default Config and then validates the
 * whole, so a caller gets either a checked configuration or an error. A missing file counts as the
 * defaults. Addresses stay as text and are parsed anew by each accessor, which is why those return
 * optionals.
 */
#include "shared/config.h"

#include <cstdlib>

#include "base/json.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/files.h"

namespace ombrix {

namespace {

IPv4 applyMask(const IPv4& ip, const IPv4& mask) {
  IPv4 out{};
  for (size_t i = 0; i < 4; i++) out[i] = ip[i] & mask[i];
  return out;
}

std::optional<IPv4> maskFor(int64_t prefixLen) {
  if (prefixLen < 0 || prefixLen > 32) return std::nullopt;
  IPv4 m{};
  int64_t bits = prefixLen;
  for (size_t i = 0; i < 4; i++) {
    if (bits >= 8) {
      m[i] = 0xff;
      bits -= 8;
    } else if (bits > 0) {
      m[i] = static_cast<uint8_t>(~(0xffu >> bits));
      bits = 0;
    }
  }
  return m;
}

Status decodeConfig(std::string_view text, Config& cfg) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  if (doc->is_null()) return ok();  // a null document leaves every default
  if (!doc->is_object()) return fail(json::parseObject(text).error());  // worded as a wrong type
  const auto& obj = doc->get_object();
  // A failure returns with earlier members already written to cfg, so the caller must drop it.
  if (auto st = json::readString(obj, "box_ip", cfg.BoxIP); !st) return st;
  if (auto st = json::readString(obj, "client_ip", cfg.ClientIP); !st) return st;
  if (auto st = json::readInt(obj, "prefix_len", cfg.PrefixLen); !st) return st;
  if (auto st = json::readInt(obj, "api_port", cfg.APIPort); !st) return st;
  if (auto st = json::readUint32(obj, "lease_seconds", cfg.LeaseSeconds); !st) return st;
  if (auto st = json::readStringList(obj, "adapter_match", cfg.AdapterMatch); !st) return st;
  if (auto st = json::readString(obj, "update_feed", cfg.UpdateFeed); !st) return st;
  return ok();
}

}  // namespace

Status Config::validate() const {
  auto box = boxIP();
  auto client = clientIP();
  if (!box || !client) return fail("box_ip and client_ip must be IPv4 addresses");
  if (PrefixLen < 8 || PrefixLen > 30) return fail("prefix_len must be between 8 and 30");
  // The range check above makes this dereference valid: mask() is empty only outside 0 to 32.
  auto m = *mask();
  if (applyMask(*box, m) != applyMask(*client, m)) return fail("box_ip and client_ip must be in the same subnet");
  if (APIPort < 1 || APIPort > 65535) return fail("api_port out of range");
  if (AdapterMatch.empty()) return fail("adapter_match must not be empty");
  if (!UpdateFeed.empty() && !UpdateFeed.starts_with("https://")) return fail("update_feed must be an https address");
  return ok();
}

std::optional<IPv4> Config::mask() const { return maskFor(PrefixLen); }
std::optional<IPv4> Config::boxIP() const { return parseIPv4(BoxIP); }
std::optional<IPv4> Config::clientIP() const { return parseIPv4(ClientIP); }

bool Config::onLink(const IPv4& address) const {
  auto m = mask();
  auto box = boxIP();
  // A Config that was not validated may lack either one; then no address counts as on the link.
  if (!m || !box) return false;
  return applyMask(address, *m) == applyMask(*box, *m);
}

bool Config::onLink(std::string_view address) const {
  auto ip = parseIPv4(address);
  return ip && onLink(*ip);
}

std::string dataDir() {
  std::string base = platform::environmentVariable("ProgramData");
  if (base.empty()) base = platform::defaultProgramData();
  return platform::joinPath(base, "Ombrix");
}

std::string configPath() { return platform::joinPath(dataDir(), "agent.json"); }

Result<Config> loadConfig() { return loadConfigFrom(configPath()); }

Result<Config> loadConfigFrom(const std::string& path) {
  Config cfg;
  auto text = platform::readFile(path);
  if (!text) {
    // Only an error classed as a missing file means defaults; another read failure is reported, so
    // existing settings are not silently ignored.
    if (platform::openFile::missingFileError(text.error())) return cfg;
    return fail(text.error());
  }
  if (auto st = decodeConfig(*text, cfg); !st) return failWrap("parse " + path, st.error());
  if (auto st = cfg.validate(); !st) return fail(st.error());
  return cfg;
}

}  // namespace ombrix
