// The Windows desktop operations against the system's own (under Wine: its registry and shell): the
// wallpaper re-applied, its fallback to Windows' copy, and links opened through the shell.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/strings.h"
#include "env_guard.h"
#include "helper/desktop/desktop.h"
#include "helper/desktop/desktop_platform.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "support/recorder.h"
#include "support/tempdir.h"

namespace ombrix::helper {
namespace {

namespace fs = std::filesystem;

// "?" marks a failed query and equals no path the tests expect; an empty string means that no
// picture is set.
std::wstring currentWallpaper() {
  std::vector<wchar_t> buf(1024, L'\0');
  if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, UINT(buf.size()), buf.data(), 0)) return L"?";
  return buf.data();
}

// The path is taken by value because the call wants a writable pointer. A failed ASSERT here
// returns only from this helper, not from the calling test.
void setWallpaper(std::wstring path) {
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, path.data(), SPIF_UPDATEINIFILE));
}

// Puts the wallpaper setting back as it was before the test.
class wallpaperGuard {
 public:
  wallpaperGuard() : old_(currentWallpaper()) {}
  ~wallpaperGuard() { SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, old_.data(), SPIF_UPDATEINIFILE); }

 private:
  std::wstring old_;
};

// The temporary stream closes at the end of its statement, so the file is complete when the
// function returns.
void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A one-pixel bitmap.
const std::string kBitmap = [] {
  const unsigned char b[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0,
                             0,   1,   0,  24, 0, 0, 0, 0, 0, 4, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0,   0,   0,  0,  0, 0, 255, 0};
  // The length is given because the data holds zero bytes; read as a C string it would stop after
  // three.
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}();

TEST(WindowsWallpaper, RefreshReappliesTheSetPictureOrWindowsCopy) {
  struct Case {
    std::string name;
    bool pictureSet;      // a picture wallpaper is set
    bool pictureThere;    // its file still exists
    bool copyThere;       // Windows' copy (TranscodedWallpaper) exists
    std::string wantPath;  // "picture", "copy" or empty
    std::string wantError;
  };
  const std::string gone = "the wallpaper file is gone and Windows has no copy of it";
  // The first case keeps a copy on disk with no wallpaper set, so the copy must not be applied
  // just because it exists. In the last one the picture's path is still reported, beside the
  // error.
  const Case cases[] = {
      {"no picture wallpaper", false, false, true, "", ""},
      {"the picture is there", true, true, true, "picture", ""},
      {"picture gone, copy there", true, false, true, "copy", ""},
      {"picture and copy gone", true, false, false, "picture", gone},
  };
  // Stands outside the loop, so the user's own setting comes back once, after the last case and
  // also when an assertion ends the test early.
  wallpaperGuard restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::tempDir dir;
    const std::string picture = dir.file("wall.bmp");
    const std::string appdata = dir.file("Roaming");
    const std::string copy = appdata + "\\Microsoft\\Windows\\Themes\\TranscodedWallpaper";
    if (c.pictureThere) writeFile(picture, kBitmap);
    if (c.copyThere) writeFile(copy, kBitmap);
    // Points APPDATA into the temporary directory, so the lookup of Windows' copy finds this
    // case's file and not the user's own.
    testsupport::envGuard env("APPDATA", appdata);
    // An empty path clears the wallpaper. In the "gone" cases the picture was never written, so
    // the setting names a missing file.
    setWallpaper(c.pictureSet ? widen(picture) : std::wstring());

    wallpaperOutcome got = systemDesktop().refreshWallpaper();
    const std::string want = c.wantPath == "picture" ? picture : c.wantPath == "copy" ? copy : "";
    EXPECT_EQ(got.path, want);
    if (c.wantError.empty()) {
      EXPECT_TRUE(got.status) << got.status.error().text();
      // What was applied is the wallpaper now.
      if (!want.empty()) {
        // Reads the setting back from the system; in the fallback case it must have moved from the
        // picture to the copy.
        EXPECT_EQ(narrow(currentWallpaper()), want);
      }
    } else {
      ASSERT_FALSE(got.status);
      EXPECT_EQ(got.status.error().text(), c.wantError);
      EXPECT_EQ(narrow(currentWallpaper()), picture);  // left as it was
    }
  }
}

// Sets the program the shell runs for a link scheme (HKEY_CLASSES_ROOT\SCHEME\shell\open\command), or
// removes it (none), and puts the old one back afterwards.
class schemeCommand {
 public:
  // Remembers the present command before replacing it. If none can be read, old_ stays empty and
  // the destructor removes the key.
  schemeCommand(std::wstring scheme, std::optional<std::wstring> command)
      : key_(std::move(scheme) + L"\\shell\\open\\command") {
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS)
      old_ = buf;
    put(command);
  }
  ~schemeCommand() { put(old_); }
  // A copy would restore the old command a second time, possibly while the other object's is still
  // meant to hold.
  schemeCommand(const schemeCommand&) = delete;
  schemeCommand& operator=(const schemeCommand&) = delete;

 private:
  // A separate void function, because ASSERT_EQ returns on failure and cannot stand in a
  // constructor or destructor.
  void put(const std::optional<std::wstring>& command) {
    if (!command) {
      // The result is ignored: a key that is already absent is the wanted state.
      RegDeleteKeyW(HKEY_CLASSES_ROOT, key_.c_str());
      return;
    }
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the closing zero, as REG_SZ expects: three letters take (3
    // + 1) × 2 = 8.
    RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command->c_str()),
                   DWORD((command->size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
  std::wstring key_;
  std::optional<std::wstring> old_;
};

// The shell's program runs on its own, so this waits up to 1000 × 20 ms = 20 s. The newline that
// echo writes last shows the line is whole.
std::string readWhenWritten(const std::string& path) {
  for (int i = 0; i < 1000; i++) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find('\n') != std::string::npos) return s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

struct openReply {
  int status;
  std::string body;
};

// Runs the real platform behind the HTTP handler, so the scheme check and the shell call are
// tested together.
openReply openURL(const std::string& body) {
  testsupport::memoryLog log;
  testsupport::FakeClock clock;
  desktopFeatures d(systemDesktop(), log, clock);
  testsupport::fakeRequest fr("POST", body, "");
  testsupport::responseRecorder rec;
  d.handleOpenURL(rec, fr.req);
  return {rec.status, rec.body};
}

TEST(WindowsOpenLink, TheShellRunsTheSchemesProgramWithTheLink) {
  testing::tempDir dir;
  const std::string marker = dir.file("opened.txt");
  // The shell puts the link in place of %1. No space stands before the >, since echo would write
  // it to the file. The scheme is registered in lower case while the link says HTTPS, so the
  // lookup must ignore case.
  schemeCommand https(L"https", L"C:\\windows\\system32\\cmd.exe /c echo %1> \"" + widen(marker) + L"\"");
  openReply r = openURL(R"({"url":"HTTPS://Box.example/Page"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  std::string got = readWhenWritten(marker);
  // The link reaches the program with its letters as sent.
  EXPECT_EQ(got.substr(0, got.find_first_of("\r\n")), "HTTPS://Box.example/Page");
}

TEST(WindowsOpenLink, ASchemeNothingHandlesIs500WithTheSystemsMessage) {
  // Removes the mailto command for this test only; the destructor puts back what was there.
  schemeCommand none(L"mailto", std::nullopt);
  openReply r = openURL(R"({"url":"mailto:someone@box.example"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with("{\"error\":\"open link: ")) << r.body;
  // The message is the system's own and its wording may vary, so only its presence after the
  // prefix is checked.
  EXPECT_GT(r.body.size(), std::string("{\"error\":\"open link: \"}\n").size()) << r.body;

  // The operation itself, for a scheme no program is registered for.
  Status st = systemDesktop().openLink("ombrix-no-such-scheme:x");
  // Called on the platform directly, because the handler refuses schemes other than web and mail
  // before they get this far.
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("open link: ")) << st.error().text();
}

}  // namespace
}  // namespace ombrix::helper
