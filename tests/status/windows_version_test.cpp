/*
 * Compares version texts with tables of expected strings. The two formatting functions take plain
 * values, so the Windows rule is tested on Linux too and the Linux rule on Windows.
 * windowsVersion() itself reads the running system, so its tests depend on the platform: on
 * Windows the result is rebuilt from the registry, elsewhere it must not start with "Windows".
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "status/windows_version.h"

namespace ombrix::status {
namespace {

TEST(WindowsVersion, ElevenFromItsBuildNumber) {
  // The registry still says "Windows 10" on Windows 11, so a build from 22000 on changes a leading
  // "Windows 10" to "Windows 11"; 21999 does not. The match is case-sensitive. "22631.1" counts by
  // its leading digits, and a number too long for an integer still counts as large. An empty
  // display version leaves two spaces, because only the outer ends are trimmed.
  struct {
    std::optional<windowsVersionValues> values;
    std::string want;
  } cases[] = {
      {windowsVersionValues{"Windows 10 Pro", "23H2", "22631"}, "Windows 11 Pro 23H2 (build 22631)"},
      {windowsVersionValues{"Windows 10 Pro", "22H2", "22000"}, "Windows 11 Pro 22H2 (build 22000)"},
      {windowsVersionValues{"Windows 10 Pro", "21H2", "21999"}, "Windows 10 Pro 21H2 (build 21999)"},
      {windowsVersionValues{"Windows 10 Pro", "22H2", "19045"}, "Windows 10 Pro 22H2 (build 19045)"},
      {windowsVersionValues{"Windows 10 Home", "", "22631"}, "Windows 11 Home  (build 22631)"},
      {windowsVersionValues{"Windows 10 Pro", "", "22631.1"}, "Windows 11 Pro  (build 22631.1)"},
      {windowsVersionValues{"Windows 10 Pro", "", "abc"}, "Windows 10 Pro  (build abc)"},
      {windowsVersionValues{"Microsoft Windows 10", "", "22631"}, "Microsoft Windows 10  (build 22631)"},
      {windowsVersionValues{"windows 10 Pro", "", "22631"}, "windows 10 Pro  (build 22631)"},
      {windowsVersionValues{"Windows 10 Pro", "", ""}, "Windows 10 Pro  (build )"},
      {windowsVersionValues{"", "", ""}, "(build )"},
      {windowsVersionValues{"", "23H2", "22631"}, "23H2 (build 22631)"},
      {windowsVersionValues{"Windows 10 Pro", "", "99999999999999999999999"},
       "Windows 11 Pro  (build 99999999999999999999999)"},
      {std::nullopt, "Windows"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsVersionText(c.values), c.want) << c.want;
  }
}

TEST(WindowsVersion, LinuxStandInDescribesLinuxNeverWindows) {
  // PRETTY_NAME is preferred, then NAME with VERSION, with quotes and backslash escapes removed. A
  // name that claims to be Windows is wrapped as "Linux (...)", and text without a usable name
  // gives "Linux".
  struct {
    std::string osRelease;
    std::string want;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION='39 (Server)'\n", "Fedora 39 (Server)"},
      {"# comment\nPRETTY_NAME=\"say \\\"hi\\\"\"\n", "say \"hi\""},
      {"PRETTY_NAME=\"Windows 11 Pro\"\n", "Linux (Windows 11 Pro)"},
      {"", "Linux"},
      {"garbage without equals\n", "Linux"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linuxSystemDescription(c.osRelease), c.want) << c.osRelease;
  }
}

#ifdef _WIN32
// Under Wine too: the values the registry holds, through the rule.
TEST(WindowsVersion, ReadsTheRegistrysValues) {
  const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  auto build = platform::registryString(key, "CurrentBuildNumber");
  ASSERT_TRUE(build) << build.error().text();
  // A value missing from the registry counts as empty. Only the build number is required, and it
  // was asserted above before being dereferenced below.
  auto value = [&key](const char* name) { return platform::registryString(key, name).value_or(""); };
  std::string got = windowsVersion();
  EXPECT_EQ(got, windowsVersionText(windowsVersionValues{value("ProductName"), value("DisplayVersion"), *build}));
  EXPECT_TRUE(got.ends_with("(build " + *build + ")")) << got;
  EXPECT_TRUE(got.find("Windows") != std::string::npos) << got;
}
#endif

#ifndef _WIN32
TEST(WindowsVersion, LinuxBuildNamesNoWindows) {
  std::string v = windowsVersion();
  // The distribution is not known here, so only what must hold on any of them is checked.
  EXPECT_FALSE(v.empty());
  EXPECT_FALSE(v.starts_with("Windows")) << v;
}
#endif

}  // namespace
}  // namespace ombrix::status
