/*
 * Checks how a program name is turned into the path to run, with the Windows and the Linux rules
 * both tested on whichever system runs the test. rules packs a search path, an extension list and
 * a set of existing files into a programSearch, so that existence is answered from the set instead
 * of the disk. A failed search must carry both the exact error text and code 2. The last test
 * covers the splitting of an extension list.
 */
#include "platform/program_search.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

programSearch rules(bool windows, std::string path, std::set<std::string> files) {
  programSearch r;
  r.windows = windows;
  r.path = std::move(path);
  r.extensions = windows ? windowsExtensions("") : std::vector<std::string>{};
  // The set moves into the closure, so the returned object does not depend on the parameter. Names
  // are compared exactly, including case.
  r.isProgram = [files = std::move(files)](const std::string& p) { return files.count(p) > 0; };
  return r;
}

TEST(ProgramSearch, FindsProgramsByEachSystemsRules) {
  struct testCase {
    const char* name;
    bool windows;
    std::string path;
    std::set<std::string> files;
    std::string program;
    std::string want;  // the path found, or the error text
    bool found;
  };
  // Folder order outranks extension order: C:\a holds only powercfg.cmd and C:\b has powercfg.exe,
  // yet the .cmd wins because C:\a comes first. Within one folder, .com beats .exe.
  const testCase cases[] = {
      {"windows: first folder with an executable extension wins", true, "C:\\a;C:\\b\\",
       {"C:\\b\\powercfg.exe", "C:\\a\\powercfg.cmd"}, "powercfg", "C:\\a\\powercfg.cmd", true},
      {"windows: extensions in PATHEXT order", true, "C:\\a", {"C:\\a\\tool.exe", "C:\\a\\tool.com"}, "tool",
       "C:\\a\\tool.com", true},
      {"windows: a name with an extension is tried as it is first", true, "C:\\w", {"C:\\w\\powershell.exe"},
       "powershell.exe", "C:\\w\\powershell.exe", true},
      {"windows: a bare name without extension is never run as it is", true, "C:\\w", {"C:\\w\\tool"}, "tool",
       "exec: \"tool\": executable file not found in %PATH%", false},
      {"windows: empty entries are skipped, a folder gets its backslash", true, ";;C:\\x", {"C:\\x\\p.exe"}, "p",
       "C:\\x\\p.exe", true},
      {"windows: a path is taken as it is, extensions tried", true, "", {"D:\\tools\\run.bat"}, "D:\\tools\\run",
       "D:\\tools\\run.bat", true},
      {"windows: a missing path", true, "C:\\w", {}, "C:\\nowhere\\x.exe", "exec: \"C:\\nowhere\\x.exe\": file does not exist",
       false},
      {"windows: not on the path", true, "C:\\w", {}, "pktmon.exe", "exec: \"pktmon.exe\": executable file not found in %PATH%",
       false},
      {"linux: first folder that holds it", false, "/usr/bin:/bin", {"/bin/sh", "/usr/bin/sh"}, "sh", "/usr/bin/sh", true},
      {"linux: an empty entry is the current folder", false, "/nope::/bin", {"./tool"}, "tool", "./tool", true},
      {"linux: a path is taken as it is", false, "/bin", {"/opt/x/run"}, "/opt/x/run", "/opt/x/run", true},
      {"linux: a missing path", false, "/bin", {}, "/opt/x/run", "fork/exec /opt/x/run: " + systemMessage(2), false},
      {"linux: not on the path, even with Windows' extensions around", false, "/bin", {"/bin/powershell.exe.exe"},
       "powershell.exe", "exec: \"powershell.exe\": executable file not found in $PATH", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = lookPath(tc.program, rules(tc.windows, tc.path, tc.files));
    ASSERT_EQ(got.has_value(), tc.found) << (got ? *got : got.error().text());
    if (tc.found) {
      EXPECT_EQ(*got, tc.want);
    } else {
      EXPECT_EQ(got.error().text(), tc.want);
      // Code 2 means file not found on both systems (ENOENT and ERROR_FILE_NOT_FOUND), so one
      // check serves both rule sets.
      EXPECT_EQ(got.error().code(), 2);
    }
  }
}

TEST(ProgramSearch, WindowsExtensionsComeFromPathextElseTheDefaults) {
  EXPECT_EQ(windowsExtensions(""), (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
  // Separators alone yield no extension and count as an empty list; a list with real entries
  // replaces the defaults and keeps its case.
  EXPECT_EQ(windowsExtensions(";;"), (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
  EXPECT_EQ(windowsExtensions(".EXE;.PS1;"), (std::vector<std::string>{".EXE", ".PS1"}));
}

}  // namespace
}  // namespace ombrix::platform
