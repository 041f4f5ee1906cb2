#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "display/vdd_logs.h"
#include "display/vdd_platform.h"
#include "display/vdd_scripts.h"
#include "platform/files.h"
#include "support/tempdir.h"

namespace ombrix::display {
namespace {

namespace fs = std::filesystem;

using ombrix::testing::tempDir;

// The stream is a temporary, closed at the end of its statement. The age has to be set after that,
// since a later write would move the modification time back to now.
void put(const fs::path& p, const std::string& text, int ageSeconds) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
}

// Both ends are included and each line ends in a line feed, so lines(1, 3) splits into four
// pieces, the last one empty.
std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(VddSettingsFile, ReplacedThroughATemporaryFile) {
  tempDir dir;
  std::string path = dir.file("vdd_settings.xml");
  std::string text = "\xEF\xBB\xBF<vdd_settings>\r\n</vdd_settings>\n";
  // The first write has no target yet, the second one has to replace an existing file.
  ASSERT_TRUE(writeVddSettingsFile(path, "old"));
  ASSERT_TRUE(writeVddSettingsFile(path, text));
  auto back = readVddSettingsFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // A temporary file left by an earlier failed rename is overwritten.
  put(path + ".tmp", "left behind", 0);
  ASSERT_TRUE(writeVddSettingsFile(path, "new"));
  EXPECT_EQ(*readVddSettingsFile(path), "new");
}

TEST(VddSettingsFile, FailuresCarryTheSystemsText) {
  tempDir dir;
  auto missing = readVddSettingsFile(dir.file("absent.xml"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("absent.xml"), std::string::npos);
  // The target is a folder: the rename fails and the folder stays.
  fs::create_directories(dir.root() / "busy.xml" / "x");
  auto st = writeVddSettingsFile(dir.file("busy.xml"), "text");
  EXPECT_FALSE(st);
  EXPECT_TRUE(fs::is_directory(dir.root() / "busy.xml"));
}

TEST(VddSettingsFile, RefusesAHugeFile) {
  tempDir dir;
  std::string path = dir.file("big.xml");
  {
    std::ofstream out(path, std::ios::binary);
    // Seeking to the limit and writing one byte gives a file one byte too large without writing
    // out all the content before it.
    out.seekp(static_cast<std::streamoff>(kMaxVddSettingsBytes));
    out.put('x');
  }
  auto r = readVddSettingsFile(path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("larger than 64 MiB"), std::string::npos);
}

TEST(VddLogs, NoFiles) {
  tempDir dir;
  put(dir.root() / "vdd_settings.xml", "<x/>", 0);
  EXPECT_EQ(readVddLogTails(dir.root().string()), "no log files in " + dir.root().string() + "\n");
}

TEST(VddLogs, TheThreeNewestEachCutToTheirLast200Lines) {
  tempDir dir;
  put(dir.root() / "old.log", "old\n", 500);
  put(dir.root() / "older.txt", "older\n", 600);
  put(dir.root() / "newest.txt", lines(1, 250), 10);
  put(dir.root() / "logs" / "second.log", "two\nlines", 20);
  put(dir.root() / "logs" / "third.txt", lines(1, 3), 30);
  put(dir.root() / "logs" / "deep" / "hidden.log", "too deep\n", 0);
  put(dir.root() / "notes.md", "not a log\n", 0);
  std::string want;
  // 250 lines and the empty piece after the last line feed: the last 200 pieces start at line 52.
  want += "===== " + (dir.root() / "newest.txt").string() + "\n" + lines(52, 250) + "\n";
  want += "===== " + (dir.root() / "logs" / "second.log").string() + "\ntwo\nlines\n";
  want += "===== " + (dir.root() / "logs" / "third.txt").string() + "\n" + lines(1, 3) + "\n";
  EXPECT_EQ(readVddLogTails(dir.root().string()), want);
}

TEST(VddLogs, AnUnreadableFileStillCountsAsOneOfTheThree) {
  tempDir dir;
  put(dir.root() / "a.log", "a\n", 30);
  put(dir.root() / "b.log", "b\n", 20);
  fs::create_directories(dir.root() / "c.log");  // a folder with a log's name, made just now: the newest
  put(dir.root() / "d.log", "d\n", 40);
  EXPECT_EQ(readVddLogTails(dir.root().string()), "===== " + (dir.root() / "b.log").string() + "\nb\n\n" + "===== " +
                                                     (dir.root() / "a.log").string() + "\na\n\n");
}

TEST(VddLogs, AHugeLogIsReadFromItsEnd) {
  tempDir dir;
  std::string big(3 * kVddLogTailBytes, 'x');
  big += "\nlast line\n";
  put(dir.root() / "big.log", big, 0);
  std::string out = readVddLogTails(dir.root().string());
  EXPECT_LT(out.size(), kVddLogTailBytes);
  EXPECT_TRUE(out.ends_with("\nlast line\n\n"));
}

TEST(VddScripts, ReloadScript) {
  // Compared as a whole, so an edit to the script needs the same edit here. With 'Stop', a failing
  // Disable-PnpDevice ends the script before the wait and the enable step.
  EXPECT_EQ(kRestartVddScript,
            "$ErrorActionPreference = 'Stop'\n"
            "$dev = Get-CimInstance Win32_PnPEntity | Where-Object { $_.HardwareID -contains 'Root\\MttVDD' } | "
            "Select-Object -First 1\n"
            "if (-not $dev) { Write-Output 'the virtual display driver is not installed'; exit 1 }\n"
            "Disable-PnpDevice -InstanceId $dev.PNPDeviceID -Confirm:$false\n"
            "Start-Sleep -Seconds 2\n"
            "Enable-PnpDevice -InstanceId $dev.PNPDeviceID -Confirm:$false\n");
}

TEST(VddScripts, DisplayReportScript) {
  // With 'SilentlyContinue', a query that fails leaves its section empty and the later sections
  // are still printed.
  EXPECT_EQ(kDescribeDisplaysScript,
            "$ErrorActionPreference = 'SilentlyContinue'\n"
            "'== Virtual display driver'\n"
            "Get-CimInstance Win32_PnPEntity | Where-Object { $_.HardwareID -contains 'Root\\MttVDD' } | "
            "ForEach-Object { \"$($_.Name) | status $($_.Status) | $($_.PNPDeviceID)\" }\n"
            "'== Monitors'\n"
            "Get-CimInstance Win32_PnPEntity | Where-Object { $_.PNPClass -eq 'Monitor' } | "
            "ForEach-Object { \"$($_.Name) | status $($_.Status) | $($_.PNPDeviceID)\" }\n"
            "'== Video controllers'\n"
            "Get-CimInstance Win32_VideoController | ForEach-Object { "
            "\"$($_.Name) | $($_.CurrentHorizontalResolution)x$($_.CurrentVerticalResolution) | status $($_.Status)\" }\n"
            "'== Screens'\n"
            "Add-Type -AssemblyName System.Windows.Forms\n"
            "[System.Windows.Forms.Screen]::AllScreens | ForEach-Object { "
            "\"$($_.DeviceName) | $($_.Bounds.Width)x$($_.Bounds.Height) | primary $($_.Primary)\" }\n");
}

}  // namespace
}  // namespace ombrix::display
