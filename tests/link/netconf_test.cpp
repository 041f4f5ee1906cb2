/*
 * Pins down how a network adapter is picked and given its fixed address, using hand-built values.
 * Raw adapters and raw socket addresses go in, and the chosen adapterInfo or the decoded IPv4 is
 * compared. The later tests cover the PowerShell text that sets the address, the error made from a
 * failed run, and the refusal of a malformed address. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include "link/netconf.h"
#include "platform/adapters.h"
#include "platform/static_address.h"

namespace ombrix::link {
namespace {

using platform::rawAdapter;

// A word matches when it occurs anywhere in the text, ignoring case. Empty words must be skipped:
// an empty string is found in every text, so {""} would otherwise match "anything".
TEST(MatchesAdapter, Table) {
  const std::vector<std::string> defaults = Config{}.AdapterMatch;
  struct Case {
    std::string text;
    std::vector<std::string> words;
    bool want;
  } cases[] = {
      {"Thunderbolt(TM) Networking", defaults, true},
      {"THUNDERBOLT bridge", defaults, true},
      {"Apple USB4 Net", defaults, true},
      {"Intel(R) Ethernet Connection I219-V", defaults, false},
      {"", defaults, false},
      {"anything", {""}, false},
      {"anything", {}, false},
      {"TB Link", {"", "tb"}, true},
      {"Ethernet", {"", "tb"}, false},
      {"Thunderbolt", {"THUNDER"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(matchesAdapter(c.text, c.words), c.want) << c.text;
}

rawAdapter adapter(uint32_t index, std::string name, std::string description, bool up,
                   std::vector<platform::rawAddress> ipv4 = {}) {
  rawAdapter a;
  a.index = index;
  a.name = std::move(name);
  a.description = std::move(description);
  a.up = up;
  a.ipv4 = std::move(ipv4);
  return a;
}

// The first matching adapter that is up wins; if none is up, the first match is taken. So 3 (down)
// and 4 (up) give 4, while 5 and 6, both down, give 5. Adapter 9 is up but does not match, so it
// has no influence.
TEST(ChooseAdapter, Table) {
  const auto words = Config{}.AdapterMatch;
  struct Case {
    const char* name;
    std::vector<rawAdapter> adapters;
    std::optional<uint32_t> want;
  } cases[] = {
      {"none at all", {}, std::nullopt},
      {"no match", {adapter(1, "Ethernet", "Intel(R) Ethernet", true)}, std::nullopt},
      {"friendly name is not tested", {adapter(2, "usb4 link", "Realtek PCIe GbE", true)}, std::nullopt},
      {"first down, second up", {adapter(3, "Ethernet 3", "Thunderbolt(TM) Networking", false),
                                 adapter(4, "Ethernet 4", "Thunderbolt(TM) Networking #2", true)}, 4},
      {"both down: the first", {adapter(5, "Ethernet 5", "USB4 P2P", false),
                                adapter(6, "Ethernet 6", "Thunderbolt Networking", false)}, 5},
      {"both up: the first", {adapter(7, "a", "Thunderbolt", true), adapter(8, "b", "Thunderbolt", true)}, 7},
      {"non-matching up adapter before", {adapter(9, "Wi-Fi", "Intel Wireless", true),
                                          adapter(10, "Ethernet 2", "Thunderbolt(TM) Networking", false)}, 10},
  };
  for (const auto& c : cases) {
    auto got = chooseAdapter(c.adapters, words);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->Index, *c.want) << c.name;
    auto& raw = *std::find_if(c.adapters.begin(), c.adapters.end(), [&](auto& a) { return a.index == *c.want; });
    EXPECT_EQ(got->Name, raw.name) << c.name;
    EXPECT_EQ(got->Description, raw.description) << c.name;
    EXPECT_EQ(got->Up, raw.up) << c.name;
  }
}

// IPv4 keeps every address in its given order, while ReadyIPv4 keeps those whose flag is true: box
// has false and drops out of the second list only.
TEST(ChooseAdapter, ReadyAddressesArePreferredOnes) {
  const IPv4 linkLocal{169, 254, 10, 20}, box{10, 77, 0, 1}, other{192, 168, 3, 3};
  auto got = chooseAdapter({adapter(3, "Ethernet 3", "Thunderbolt(TM) Networking", true,
                                    {{linkLocal, true}, {box, false}, {other, true}})},
                           Config{}.AdapterMatch);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->IPv4, (std::vector<IPv4>{linkLocal, box, other}));
  EXPECT_EQ(got->ReadyIPv4, (std::vector<IPv4>{linkLocal, other}));
}

// Lays out a sockaddr_in by hand: family in bytes 0 and 1, low byte first, port in 2 and 3,
// address in 4 to 7, then padding to 16 bytes.
std::vector<uint8_t> sockaddrIn(IPv4 ip) {
  std::vector<uint8_t> sa(16, 0);
  sa[0] = 2;
  sa[2] = 0, sa[3] = 0;
  std::copy(ip.begin(), ip.end(), sa.begin() + 4);
  return sa;
}

// The sockaddr_in6 counterpart, 28 bytes long with the address in bytes 8 to 23. Family 23 is the
// Windows value of AF_INET6.
std::vector<uint8_t> sockaddrIn6(std::array<uint8_t, 16> a) {
  std::vector<uint8_t> sa(28, 0);
  sa[0] = 23;
  std::copy(a.begin(), a.end(), sa.begin() + 8);
  sa[24] = 5;  // scope id
  return sa;
}

// The family argument decides how the bytes are read: v4 passed as other gives nothing, though its
// own family bytes say IPv4.
TEST(UnicastIPv4, Table) {
  using platform::addressFamily;
  auto v4 = sockaddrIn({10, 77, 0, 1});
  auto shortV4 = v4;
  shortV4.resize(15);
  auto mapped = sockaddrIn6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 169, 254, 1, 2});
  auto shortMapped = mapped;
  // The address ends at byte 23 and is still whole in 27 bytes, so this case shows that the full
  // structure size is required.
  shortMapped.resize(27);
  auto linkLocal = sockaddrIn6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x10, 0x22, 0x33, 0xff, 0xfe, 0x44, 0x55, 0x66});
  auto compat = sockaddrIn6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 77, 0, 1});  // IPv4-compatible, not mapped
  struct Case {
    const char* name;
    addressFamily family;
    std::vector<uint8_t> sa;
    std::optional<IPv4> want;
  } cases[] = {
      {"IPv4", addressFamily::ipv4, v4, IPv4{10, 77, 0, 1}},
      {"IPv4 too short", addressFamily::ipv4, shortV4, std::nullopt},
      {"IPv4-mapped", addressFamily::ipv6, mapped, IPv4{169, 254, 1, 2}},
      {"IPv4-mapped too short", addressFamily::ipv6, shortMapped, std::nullopt},
      {"link-local IPv6", addressFamily::ipv6, linkLocal, std::nullopt},
      {"IPv4-compatible IPv6", addressFamily::ipv6, compat, std::nullopt},
      {"other family", addressFamily::other, v4, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::unicastIPv4(c.family, c.sa), c.want) << c.name;
}

// Errors are silenced by default, but New-NetIPAddress has -ErrorAction Stop, so its failure ends
// the script before exit 0. The -ne filter spares the wanted address, which is added only if
// absent, so a second run leaves it in place.
TEST(StaticAddressScript, TextForIndexAddressAndPrefix) {
  EXPECT_EQ(platform::staticAddressScript(17, IPv4{10, 77, 0, 1}, 24),
            "\n"
            "$ErrorActionPreference = 'SilentlyContinue'\n"
            "$i = 17\n"
            "Set-NetIPInterface -InterfaceIndex $i -AddressFamily IPv4 -Dhcp Disabled\n"
            "Get-NetIPAddress -InterfaceIndex $i -AddressFamily IPv4 | Where-Object { $_.IPAddress -ne '10.77.0.1' } "
            "| Remove-NetIPAddress -Confirm:$false\n"
            "if (-not (Get-NetIPAddress -InterfaceIndex $i -IPAddress '10.77.0.1')) {\n"
            "  New-NetIPAddress -InterfaceIndex $i -IPAddress '10.77.0.1' -PrefixLength 24 -ErrorAction Stop | "
            "Out-Null\n"
            "}\n"
            "Set-NetConnectionProfile -InterfaceIndex $i -NetworkCategory Private\n"
            "exit 0\n");
  // The largest 32-bit index must be printed unsigned, not as -1.
  auto other = platform::staticAddressScript(4294967295u, IPv4{192, 168, 200, 254}, 30);
  EXPECT_NE(other.find("$i = 4294967295\n"), std::string::npos);
  EXPECT_NE(other.find("-IPAddress '192.168.200.254' -PrefixLength 30 -ErrorAction Stop"), std::string::npos);
  EXPECT_NE(other.find("-ne '192.168.200.254'"), std::string::npos);
}

TEST(StaticIPError, Wording) {
  adapterInfo a;
  a.Name = "Ethernet \"3\"";
  // The line breaks and leading spaces around the output must be trimmed from the message, and the
  // run's own error stays reachable as the cause.
  platform::runResult run{"\r\n  New-NetIPAddress : Access is denied.\r\n", fail("exit status 1")};
  auto e = staticIPError(a, run);
  EXPECT_EQ(e.text(), "set static ip on \"Ethernet \\\"3\\\"\": exit status 1: New-NetIPAddress : Access is denied.");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), "exit status 1");
}

TEST(EnsureStaticIP, BoxAddressThatIsNotIPv4IsNeverPutInAScript) {
  adapterInfo a;
  a.Index = 3;
  a.Name = "Ethernet 3";
  Config cfg;
  cfg.BoxIP = "10.77.0.1'; Remove-Item C:\\ -Recurse; '";
  auto r = ensureStaticIP(Context::background(), a, cfg);
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 can match at the start only, so this is a prefix test. The "box address"
  // wording shows that the text was refused as an address.
  EXPECT_EQ(r.error().text().rfind("set static ip on \"Ethernet 3\": box address ", 0), 0u) << r.error().text();
}

}  // namespace
}  // namespace ombrix::link
