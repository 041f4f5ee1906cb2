#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "helper/fs_path.h"
#include "platform/files.h"
#include "helper/outbox/served_file.h"
#include "platform/scoped.h"
#include "support/tempdir.h"

namespace ombrix::helper {
namespace {

namespace fs = std::filesystem;

std::string put(const std::string& path, const std::string& content) {
  fs::create_directories(platform::toPath(parentOf(path)));
  std::ofstream(platform::toPath(path), std::ios::binary) << content;
  return path;
}

std::string read(servedFile& f) {
  std::string out(static_cast<size_t>(*f.size()), '\0');
  auto n = f.readAt(0, out.data(), out.size());
  return n ? out.substr(0, *n) : "";
}

TEST(ServedFileWindows, RegularFilesOnly) {
  testing::tempDir dir;
  std::string sent = platform::joinPath(dir.str(), "Sent");
  put(platform::joinPath(platform::joinPath(sent, "sub"), "b.txt"), "below");
  std::string single = put(platform::joinPath(dir.str(), "single.txt"), "one");
  struct Case {
    std::string root;
    std::vector<std::string> below;
    std::string content;  // empty: refused
  };
  const Case cases[] = {
      {single, {}, "one"},
      {sent, {"sub", "b.txt"}, "below"},
      {sent, {}, ""},                        // a folder
      {sent, {"sub"}, ""},                   // a folder below
      {sent, {"sub", "..", "sub", "b.txt"}, ""},
      {sent, {"sub\\b.txt"}, ""},
      {sent, {"sub", "missing.txt"}, ""},
      {sent, {"sub", "b.txt", "c.txt"}, ""},  // a file where a folder should be
  };
  for (const auto& c : cases) {
    auto f = servedFile::open(c.root, c.below);
    std::string label = c.root + " " + std::to_string(c.below.size());
    if (c.content.empty()) {
      ASSERT_FALSE(f) << label;
      EXPECT_EQ(f.error().text().rfind("open ", 0), 0u) << f.error().text();
    } else {
      ASSERT_TRUE(f) << label << ": " << f.error().text();
      EXPECT_EQ(read(**f), c.content) << label;
    }
  }
}

// A pipe opens at once and is no file on a disk: refused without waiting for its other end.
TEST(ServedFileWindows, NamedPipeIsRefused) {
  std::string name = "\\\\.\\pipe\\ombrix-served-" + std::to_string(GetCurrentProcessId());
  platform::scopedHandle pipe(CreateNamedPipeW(widen(name).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                               4096, 0, nullptr));
  ASSERT_TRUE(pipe) << GetLastError();
  auto f = servedFile::open(name);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "open " + name + ": not a regular file");
}

// Links below the sent folder lead nowhere. Wine answers CreateSymbolicLinkW with success and makes
// nothing (and shows links made on the Unix side as plain files by handle), so there this test skips.
TEST(ServedFileWindows, LinksBelowTheSentFolderAreRefused) {
  testing::tempDir dir;
  put(platform::joinPath(platform::joinPath(dir.str(), "outside"), "secret.txt"), "secret");
  std::string sent = platform::joinPath(dir.str(), "Sent");
  fs::create_directories(platform::toPath(sent));
  std::string fileLink = platform::joinPath(sent, "link.txt");
  std::string dirLink = platform::joinPath(sent, "linkdir");
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  auto made = [](const std::string& link, const wchar_t* target, DWORD flags) {
    return CreateSymbolicLinkW(widen(link).c_str(), target, flags | kUnprivileged) &&
           GetFileAttributesW(widen(link).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  bool fileMade = made(fileLink, L"..\\outside\\secret.txt", 0);
  bool dirMade = made(dirLink, L"..\\outside", SYMBOLIC_LINK_FLAG_DIRECTORY);
  if (!fileMade || !dirMade) GTEST_SKIP() << "symbolic links cannot be made here";
  auto chosen = servedFile::open(fileLink);  // the sent path itself may be a link: it was chosen
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_EQ(read(**chosen), "secret");
  EXPECT_FALSE(servedFile::open(sent, {"link.txt"})) << "a file link below the sent folder was served";
  EXPECT_FALSE(servedFile::open(sent, {"linkdir", "secret.txt"})) << "a file behind a folder link was served";
}

}  // namespace
}  // namespace ombrix::helper
