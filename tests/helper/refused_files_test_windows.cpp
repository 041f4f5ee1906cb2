// What the Windows file system refuses reaches the helper's callers as a failure that names the path,
// never as an answer ("there", "not there") or a silent success.
#include <gtest/gtest.h>

#include <filesystem>

#include "helper/drop/entry_exists.h"
#include "helper/drop/part_file.h"
#include "helper/private_files.h"
#include "support/tempdir.h"

namespace ombrix::helper {
namespace {

TEST(RefusedFilesWindows, ANameTheSystemCannotTakeIsNeitherThereNorNotThere) {
  testing::tempDir dir;
  std::string bad = dir.file("a<b>.txt");
  auto there = entryExists(bad);
  ASSERT_FALSE(there) << "answered " << *there;
  EXPECT_NE(there.error().text().find("GetFileAttributes " + bad), std::string::npos) << there.error().text();
}

TEST(RefusedFilesWindows, ReplacingAFolderWithAFileFailsAndLeavesTheFolder) {
  testing::tempDir dir;
  std::filesystem::create_directories(dir.root() / "taken" / "inside");
  dir.write("part", "new");

  Status written = writePrivateFileAtomic(dir.file("taken"), "data");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text().find("rename " + dir.file("taken.tmp")), std::string::npos) << written.error().text();
  EXPECT_FALSE(std::filesystem::exists(dir.root() / "taken.tmp")) << "the temporary file stays";

  Status renamed = renameOver(dir.file("part"), dir.file("taken"));
  ASSERT_FALSE(renamed);
  EXPECT_NE(renamed.error().text().find("rename " + dir.file("part")), std::string::npos) << renamed.error().text();
  EXPECT_EQ(dir.read("part"), "new");
  EXPECT_TRUE(std::filesystem::is_directory(dir.root() / "taken" / "inside"));
}

}  // namespace
}  // namespace ombrix::helper
