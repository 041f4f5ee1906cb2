/*
 * Checks how agent.json becomes a Config, and what the mask, subnet and folder functions answer.
 * The loading tests pass a path in a temporary folder to loadConfigFrom, mostly after writing a
 * file there, and look at the Config or the error that comes back. Two kinds of refusal are kept
 * apart: content that cannot be read into the members gives "parse PATH: " with a cause, while a
 * readable value that breaks a rule gives "PATH: ", the rule and the values concerned in
 * parentheses.
 */
#include "shared/config.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support.h"

namespace ombrix::core {
namespace {

using testing::tempDir;

// No file is a success with the defaults, whereas a file that exists but is empty is a parse
// failure.
TEST(Config, MissingFileGivesDefaultsWithoutValidation) {
  tempDir dir;
  auto cfg = loadConfigFrom(dir.file("agent.json"));
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->BoxIP, "10.77.0.1");
  EXPECT_EQ(cfg->ClientIP, "10.77.0.2");
  EXPECT_EQ(cfg->PrefixLen, 24);
  EXPECT_EQ(cfg->APIPort, 47800);
  // 86400 seconds are one day. The u suffix keeps the comparison between unsigned numbers.
  EXPECT_EQ(cfg->LeaseSeconds, 86400u);
  EXPECT_EQ(cfg->AdapterMatch, (std::vector<std::string>{"usb4", "thunderbolt"}));
  EXPECT_EQ(cfg->UpdateFeed, "");
}

TEST(Config, MissingFolderAlsoGivesDefaults) {
  tempDir dir;
  auto cfg = loadConfigFrom(platform::joinPath(dir.file("absent"), "agent.json"));
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->APIPort, 47800);
}

struct loadCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  const char* json;
  const char* error;  // empty: loads
};

class ConfigLoad : public ::testing::TestWithParam<loadCase> {};

// Runs once for each loadCase, with a folder of its own. The error's root is the bare rule, while
// its full text puts the path before the rule and the values after it.
TEST_P(ConfigLoad, LoadsOrFailsWithTheRule) {
  const auto& c = GetParam();
  tempDir dir;
  dir.write("agent.json", c.json);
  std::string path = dir.file("agent.json");
  auto cfg = loadConfigFrom(path);
  // Wrapped in a string to look at the characters, since the pointer itself is never null here.
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(cfg) << cfg.error().text();
  } else {
    // Stops the test here if the file loaded, because the lines below read the error.
    ASSERT_FALSE(cfg);
    // The rule's own words, after the file and before the values it is about.
    EXPECT_EQ(cfg.error().root().text(), c.error);
    EXPECT_TRUE(cfg.error().text().starts_with(path + ": " + c.error + " (")) << cfg.error().text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConfigLoad,
    ::testing::Values(
        loadCase{"empty_object", "{}", ""},
        loadCase{"adapter_match_empty", R"({"adapter_match": []})", "adapter_match must not be empty"},
        loadCase{"adapter_match_null", R"({"adapter_match": null})", "adapter_match must not be empty"},
        loadCase{"adapter_match_empty_word", R"({"adapter_match": [""]})", ""},
        loadCase{"prefix_7", R"({"prefix_len": 7})", "prefix_len must be between 8 and 30"},
        loadCase{"prefix_8", R"({"prefix_len": 8})", ""},
        loadCase{"prefix_30", R"({"prefix_len": 30})", ""},
        loadCase{"prefix_31", R"({"prefix_len": 31})", "prefix_len must be between 8 and 30"},
        loadCase{"port_0", R"({"api_port": 0})", "api_port out of range"},
        loadCase{"port_1", R"({"api_port": 1})", ""},
        loadCase{"port_65535", R"({"api_port": 65535})", ""},
        loadCase{"port_65536", R"({"api_port": 65536})", "api_port out of range"},
        loadCase{"other_subnet_24", R"({"client_ip": "10.77.1.2"})", "box_ip and client_ip must be in the same subnet"},
        loadCase{"other_subnet_16", R"({"client_ip": "10.77.1.2", "prefix_len": 16})", ""},
        loadCase{"equal_addresses", R"({"client_ip": "10.77.0.1"})", ""},
        loadCase{"mapped_address", R"({"box_ip": "::ffff:10.77.0.1"})", ""},
        loadCase{"not_ipv4", R"({"box_ip": "fe80::1"})", "box_ip and client_ip must be IPv4 addresses"},
        loadCase{"client_not_ip", R"({"client_ip": "mac"})", "box_ip and client_ip must be IPv4 addresses"},
        loadCase{"feed_http", R"({"update_feed": "http://feed.example/x.json"})", "update_feed must be an https address"},
        loadCase{"feed_caps", R"({"update_feed": "HTTPS://feed.example/x.json"})", "update_feed must be an https address"},
        loadCase{"feed_https", R"({"update_feed": "https://feed.example/x.json"})", ""},
        loadCase{"lease_zero", R"({"lease_seconds": 0})", ""},
        loadCase{"lease_max", R"({"lease_seconds": 4294967295})", ""},
        loadCase{"null_members_keep_defaults", R"({"box_ip": null, "api_port": null, "lease_seconds": null})", ""},
        loadCase{"unknown_member_ignored", R"({"colour": "blue"})", ""},
        loadCase{"null_document", "null", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// These fail before any rule is looked at: values of the wrong type, numbers that do not fit the
// member, broken JSON, a list as the document and an empty file. Compare api_port 65536, which can
// be read and is refused by a rule instead.
TEST(Config, ParseFailuresNameThePathAndKeepTheCause) {
  const char* cases[] = {
      R"({"lease_seconds": -1})",
      R"({"lease_seconds": 4294967296})",
      R"({"api_port": "47800"})",
      R"({"box_ip": 10})",
      R"({"adapter_match": "tb"})",
      R"({"prefix_len": 24.5})",
      R"({"box_ip": "10.77.0.1",)",
      R"([1, 2])",
      "",
  };
  for (const char* text : cases) {
    tempDir dir;
    dir.write("agent.json", text);
    std::string path = dir.file("agent.json");
    auto cfg = loadConfigFrom(path);
    ASSERT_FALSE(cfg) << text;
    EXPECT_TRUE(cfg.error().text().starts_with("parse " + path + ": ")) << cfg.error().text();
    // Must hold before the next line follows the pointer.
    ASSERT_NE(cfg.error().cause(), nullptr) << text;
    EXPECT_FALSE(cfg.error().cause()->text().empty());
  }
}

// Lines and columns count from 1. In the first case the third line has two spaces, the key in
// columns 3 to 10, the colon in 11 and a space in 12, so the stray brace is at 13. When the text
// ends too early the position is one past its last character: 23 characters give column 24, and an
// empty file gives column 1.
TEST(Config, RefusalsSayWhereAndWhatInPlainWords) {
  struct {
    const char* json;
    const char* says;  // the text after "parse PATH: " or "PATH: "
  } cases[] = {
      {"{\n  \"api_port\": 47800,\n  \"box_ip\": }", "line 3, column 13: invalid character '}' looking for beginning of value"},
      {"{\"box_ip\": \"10.77.0.1\",", "line 1, column 24: unexpected end of JSON input"},
      {"", "line 1, column 1: unexpected end of JSON input"},
      {R"({"api_port": "47800"})", "\"api_port\" must be a whole number, not text (\"47800\")"},
      {R"({"lease_seconds": -1})", "\"lease_seconds\" must be a whole number from 0 to 4294967295, not -1"},
      {R"({"prefix_len": 24.5})", "\"prefix_len\" must be a whole number from -9223372036854775808 to 9223372036854775807, not 24.5"},
      {R"({"box_ip": 10})", "\"box_ip\" must be text, not a number (10)"},
      {R"({"adapter_match": "tb"})", "\"adapter_match\" must be a list of text, like [\"thunderbolt\"], not \"tb\""},
      {R"([1, 2])", "the file must hold a JSON object ({...}), not a list"},
      {R"({"api_port": 0})", "api_port out of range (api_port 0)"},
      {R"({"client_ip": "10.77.1.2"})",
       "box_ip and client_ip must be in the same subnet (box_ip \"10.77.0.1\", client_ip \"10.77.1.2\", prefix_len 24)"},
      {R"({"update_feed": "http://feed"})", "update_feed must be an https address (update_feed \"http://feed\")"},
  };
  for (const auto& c : cases) {
    tempDir dir;
    dir.write("agent.json", c.json);
    std::string path = dir.file("agent.json");
    auto cfg = loadConfigFrom(path);
    ASSERT_FALSE(cfg) << c.json;
    std::string text = cfg.error().text();
    // The whole message must match; only the "parse " in front may differ, depending on the kind
    // of refusal.
    EXPECT_TRUE(text == "parse " + path + ": " + c.says || text == path + ": " + c.says) << text;
    EXPECT_EQ(text.find("Go value"), std::string::npos) << text;
  }
}

// An unknown key does not stop the load. Warnings come in the order of the file, with a suggestion
// only where a known key is close: "api_prot" gets one and "colour" does not. "API_PORT" is no
// unknown key, because case is ignored.
TEST(Config, UnknownKeysAreNamedAndIgnored) {
  tempDir dir;
  dir.write("agent.json", R"({"api_prot": 1, "API_PORT": 2, "colour": "blue"})");
  std::string path = dir.file("agent.json");
  std::vector<std::string> warnings;
  auto cfg = loadConfigFrom(path, &warnings);
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->APIPort, 2);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "unknown key \"api_prot\" in " + path + " ignored (did you mean \"api_port\"?)",
                          "unknown key \"colour\" in " + path + " ignored",
                      }));
}

TEST(Config, MemberNamesIgnoreCaseAndTheLastDuplicateWins) {
  tempDir dir;
  // Both addresses move to 10.78.0 together, since changing only one would break the same-subnet
  // rule. The two spellings of api_port set one member, and the later value 2 stays.
  dir.write("agent.json", R"({"BOX_IP": "10.78.0.1", "client_ip": "10.78.0.2", "api_port": 1, "API_PORT": 2,
                              "adapter_match": ["tb"], "Lease_Seconds": 60})");
  auto cfg = loadConfigFrom(dir.file("agent.json"));
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->BoxIP, "10.78.0.1");
  EXPECT_EQ(cfg->APIPort, 2);
  EXPECT_EQ(cfg->AdapterMatch, std::vector<std::string>{"tb"});
  EXPECT_EQ(cfg->LeaseSeconds, 60u);
}

// Only a missing file gives the defaults. One that exists but cannot be read is an error, and not
// a parse error, as there was no text to parse.
TEST(Config, UnreadableFileIsTheReadError) {
  tempDir dir;
  std::filesystem::create_directory(dir.file("agent.json"));  // a folder cannot be read as a file
  auto cfg = loadConfigFrom(dir.file("agent.json"));
  ASSERT_FALSE(cfg);
  EXPECT_FALSE(cfg.error().text().starts_with("parse ")) << cfg.error().text();
}

// Works for 0 to 32 bits, a wider range than the 8 to 30 that loading allows, and gives no mask
// outside it. With 20 bits, two whole bytes and the top four bits of the third are set, which
// makes that byte 240.
TEST(Config, Mask) {
  struct {
    int64_t prefix;
    std::optional<IPv4> mask;
  } cases[] = {
      {0, IPv4{0, 0, 0, 0}},          {8, IPv4{255, 0, 0, 0}},        {20, IPv4{255, 255, 240, 0}},
      {24, IPv4{255, 255, 255, 0}},   {25, IPv4{255, 255, 255, 128}}, {31, IPv4{255, 255, 255, 254}},
      {32, IPv4{255, 255, 255, 255}}, {33, std::nullopt},             {-1, std::nullopt},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.PrefixLen = c.prefix;
    EXPECT_EQ(cfg.mask(), c.mask) << c.prefix;
  }
}

TEST(Config, OnLink) {
  Config cfg;
  struct {
    const char* address;
    bool on;
  } cases[] = {
      {"10.77.0.200", true}, {"10.77.0.2", true},       {"10.78.0.1", false},          {"10.77.1.1", false},
      {"fe80::1", false},    {"::ffff:10.77.0.9", true}, {"::ffff:10.78.0.9", false}, {"", false},
      {"bogus", false},
  };
  // The type is spelled out to pick the overload for text, as onLink also takes an IPv4.
  for (const auto& c : cases) EXPECT_EQ(cfg.onLink(std::string_view(c.address)), c.on) << c.address;
  EXPECT_TRUE(cfg.onLink(IPv4{10, 77, 0, 254}));

  Config wide;
  // With 16 bits the third number no longer matters, so 200 is on the link although 24 bits would
  // exclude it.
  wide.PrefixLen = 16;
  EXPECT_TRUE(wide.onLink(std::string_view("10.77.200.1")));
}

// Both blocks run in one process and expect different folders, so dataDir must read the variable
// on each call and not keep its first answer.
TEST(Config, DataDirFollowsProgramData) {
  tempDir dir;
  {
    testing::scopedEnv env("ProgramData", dir.str().c_str());
    EXPECT_EQ(dataDir(), platform::joinPath(dir.str(), "Ombrix"));
    EXPECT_EQ(configPath(), platform::joinPath(platform::joinPath(dir.str(), "Ombrix"), "agent.json"));
  }
  {
    // An empty variable is treated as absent and gives the platform's fixed folder, not a path
    // relative to the current one.
    testing::scopedEnv env("ProgramData", "");
#ifdef _WIN32
    EXPECT_EQ(dataDir(), "C:\\ProgramData\\Ombrix");
#else
    EXPECT_EQ(dataDir(), "/var/lib/Ombrix");
#endif
  }
}

}  // namespace
}  // namespace ombrix::core
