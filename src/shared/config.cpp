#include "shared/config.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "base/json.h"
#include "base/strings.h"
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

constexpr std::string_view kKeys[] = {"box_ip",        "client_ip",     "prefix_len", "api_port",
                                      "lease_seconds", "adapter_match", "update_feed"};

// A JSON kind as people call it.
std::string kindWord(const json::value& v) {
  if (v.is_string()) return "text";
  if (v.is_bool()) return "true or false";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "a number";
}

// The value as it stood in the file, for messages: 0, "fe80::1", ["tb"].
std::string shown(const json::value& v) { return json::encode(v); }

Status readText(const json::object& obj, std::string_view key, std::string& out) {
  const json::value* v = json::member(obj, key);
  if (!v || v->is_null()) return ok();
  if (!v->is_string()) return fail(fmt::format("{:?} must be text, not {} ({})", key, kindWord(*v), shown(*v)));
  out = std::string(v->get_string());
  return ok();
}

Status readWhole(const json::object& obj, std::string_view key, int64_t& out, int64_t min, int64_t max) {
  const json::value* v = json::member(obj, key);
  if (!v || v->is_null()) return ok();
  bool fits = (v->is_int64() && v->get_int64() >= min && v->get_int64() <= max) ||
              (v->is_uint64() && max >= 0 && v->get_uint64() <= static_cast<uint64_t>(max));
  if (!fits) {
    if (v->is_number())
      return fail(fmt::format("{:?} must be a whole number from {} to {}, not {}", key, min, max, shown(*v)));
    return fail(fmt::format("{:?} must be a whole number, not {} ({})", key, kindWord(*v), shown(*v)));
  }
  out = v->is_int64() ? v->get_int64() : static_cast<int64_t>(v->get_uint64());
  return ok();
}

Status readWords(const json::object& obj, std::string_view key, std::vector<std::string>& out) {
  if (json::readStringList(obj, key, out)) return ok();
  return fail(fmt::format("{:?} must be a list of text, like [\"thunderbolt\"], not {}", key, shown(*json::member(obj, key))));
}

Status decodeConfig(std::string_view text, Config& cfg, std::vector<std::string>& unknown) {
  json::textPosition at;
  auto doc = json::parse(text, at);
  if (!doc) return fail(Error::wrap(fmt::format("line {}, column {}", at.line, at.column), doc.error()));
  if (doc->is_null()) return ok();  // a null document leaves every default
  if (!doc->is_object()) return fail(fmt::format("the file must hold a JSON object ({{...}}), not {}", kindWord(*doc)));
  const auto& obj = doc->get_object();
  for (const auto& m : obj) {
    bool known = std::any_of(std::begin(kKeys), std::end(kKeys), [&](std::string_view k) { return equalFold(k, m.key()); });
    if (!known) unknown.emplace_back(m.key());
  }
  int64_t lease = cfg.LeaseSeconds;
  if (auto st = readText(obj, "box_ip", cfg.BoxIP); !st) return st;
  if (auto st = readText(obj, "client_ip", cfg.ClientIP); !st) return st;
  if (auto st = readWhole(obj, "prefix_len", cfg.PrefixLen, INT64_MIN, INT64_MAX); !st) return st;
  if (auto st = readWhole(obj, "api_port", cfg.APIPort, INT64_MIN, INT64_MAX); !st) return st;
  if (auto st = readWhole(obj, "lease_seconds", lease, 0, UINT32_MAX); !st) return st;
  if (auto st = readWords(obj, "adapter_match", cfg.AdapterMatch); !st) return st;
  if (auto st = readText(obj, "update_feed", cfg.UpdateFeed); !st) return st;
  cfg.LeaseSeconds = static_cast<uint32_t>(lease);
  return ok();
}

// The known key an unknown one was probably meant to be: at most two letters off.
std::string closestKey(std::string_view typed) {
  auto distance = [](std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
      size_t diag = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); j++) {
        size_t up = row[j];
        bool same = equalFold(a.substr(i - 1, 1), b.substr(j - 1, 1));
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
        diag = up;
      }
    }
    return row[b.size()];
  };
  for (std::string_view k : kKeys)
    if (distance(typed, k) <= 2) return std::string(k);
  return "";
}

// The first rule the record breaks: its words, and the values it is about as they stood in the record.
struct brokenRule {
  std::string words;
  std::string values;
};
std::optional<brokenRule> firstBrokenRule(const Config& cfg) {
  auto box = cfg.boxIP();
  auto client = cfg.clientIP();
  std::string addresses = fmt::format("box_ip {:?}, client_ip {:?}", cfg.BoxIP, cfg.ClientIP);
  if (!box || !client) return brokenRule{"box_ip and client_ip must be IPv4 addresses", addresses};
  if (cfg.PrefixLen < 8 || cfg.PrefixLen > 30)
    return brokenRule{"prefix_len must be between 8 and 30", fmt::format("prefix_len {}", cfg.PrefixLen)};
  auto m = *cfg.mask();
  if (applyMask(*box, m) != applyMask(*client, m))
    return brokenRule{"box_ip and client_ip must be in the same subnet",
                      addresses + fmt::format(", prefix_len {}", cfg.PrefixLen)};
  if (cfg.APIPort < 1 || cfg.APIPort > 65535)
    return brokenRule{"api_port out of range", fmt::format("api_port {}", cfg.APIPort)};
  if (cfg.AdapterMatch.empty()) return brokenRule{"adapter_match must not be empty", "adapter_match []"};
  if (!cfg.UpdateFeed.empty() && !cfg.UpdateFeed.starts_with("https://"))
    return brokenRule{"update_feed must be an https address", fmt::format("update_feed {:?}", cfg.UpdateFeed)};
  return std::nullopt;
}

}  // namespace

Status Config::validate() const {
  if (auto broken = firstBrokenRule(*this)) return fail(broken->words);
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

Result<Config> loadConfig(std::vector<std::string>* warnings) { return loadConfigFrom(configPath(), warnings); }

Result<Config> loadConfigFrom(const std::string& path, std::vector<std::string>* warnings) {
  Config cfg;
  auto text = platform::readFile(path);
  if (!text) {
    if (platform::openFile::missingFileError(text.error())) return cfg;
    return fail(text.error());
  }
  std::vector<std::string> unknown;
  if (auto st = decodeConfig(*text, cfg, unknown); !st) return failWrap("parse " + path, st.error());
  if (warnings) {
    for (const auto& key : unknown) {
      std::string near = closestKey(key);
      warnings->push_back(fmt::format("unknown key {:?} in {} ignored{}", key, path,
                                      near.empty() ? "" : fmt::format(" (did you mean {:?}?)", near)));
    }
  }
  // The rule's own words stay the cause; the file and the values it is about come first and last.
  if (auto broken = firstBrokenRule(cfg))
    return fail(Error::withCause(path + ": " + broken->words + " (" + broken->values + ")", Error(broken->words)));
  return cfg;
}

}  // namespace ombrix
