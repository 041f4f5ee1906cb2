/*
 * Checks how the sleep setting is read from its JSON file and written back. A store reads the file
 * when it is made, and get() and loadProblem() tell the outcome; set() writes the file and changes
 * the value together, or neither. Each test works in its own temporary folder, so no state passes
 * between tests.
 */
#include "shared/boxsettings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

namespace ombrix::core {
namespace {

using testing::tempDir;

// A missing file or a refused one gives 30, but an object without the member, or with null, gives
// 0 and no problem. So 45 falls back to 30, while "{}" does not.
TEST(Settings, LoadsOnlyAllowedValues) {
  struct {
    const char* file;  // null: no file
    int64_t minutes;
    const char* problem;  // what the start logs about the file, after its path; empty: nothing
  } cases[] = {
      {nullptr, 30, ""},
      {R"({"unplugged_sleep_minutes": 45})", 30, ": unplugged_sleep_minutes 45 is not one of 0, 5, 15, 30, 60, 120"},
      {R"({"unplugged_sleep_minutes": 120})", 120, ""},
      {R"({"unplugged_sleep_minutes": 0})", 0, ""},
      {R"({"unplugged_sleep_minutes": 5})", 5, ""},
      {R"({"UNPLUGGED_SLEEP_MINUTES": 15})", 15, ""},
      {"{}", 0, ""},
      {R"({"unplugged_sleep_minutes": null})", 0, ""},
      {R"({"unplugged_sleep_minutes": -5})", 30, ": unplugged_sleep_minutes -5 is not one of 0, 5, 15, 30, 60, 120"},
      {R"({"unplugged_sleep_minutes": "60"})", 30, ": json: cannot unmarshal string"},
      {R"({"unplugged_sleep_minutes": 60.5})", 30, ": json: cannot unmarshal number 60.5"},
      {"[30]", 30, " does not hold a JSON object"},
      {"not json", 30, " is not valid JSON: invalid character 'o' in literal null (expecting 'u')"},
      {"", 30, " is not valid JSON: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    tempDir dir;
    if (c.file) dir.write("settings.json", c.file);
    settingsStore store(dir.file("settings.json"));
    EXPECT_EQ(store.get().UnpluggedSleepMinutes, c.minutes) << (c.file ? c.file : "(none)");
    if (std::string(c.problem).empty()) {
      EXPECT_EQ(store.loadProblem(), "") << c.file;
    } else {
      // Compares only the beginning, so a JSON error may go on with more detail.
      EXPECT_TRUE(store.loadProblem().starts_with(dir.file("settings.json") + c.problem)) << store.loadProblem();
    }
  }
}

TEST(Settings, SetWritesTheExactFileAndTheValue) {
  tempDir dir;
  std::string path = (std::filesystem::path(dir.str()) / "sub" / "settings.json").string();
  // The folder "sub" does not exist yet; set() has to create it.
  settingsStore store(path);
  ASSERT_TRUE(store.set(120));
  EXPECT_EQ(store.get().UnpluggedSleepMinutes, 120);
  EXPECT_EQ(tempDir::readPath(path), "{\n  \"unplugged_sleep_minutes\": 120\n}");
  ASSERT_TRUE(store.set(0));
  EXPECT_EQ(tempDir::readPath(path), "{\n  \"unplugged_sleep_minutes\": 0\n}");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // A second store reads from disk, which shows that a saved 0 stays 0 and is not replaced by the
  // default of 30.
  settingsStore reloaded(path);
  EXPECT_EQ(reloaded.get().UnpluggedSleepMinutes, 0);
}

TEST(Settings, FailedWriteKeepsTheOldValueAndTheOldFile) {
  tempDir dir;
  std::string path = dir.file("settings.json");
  settingsStore store(path);
  // This must succeed first, so that there is an old value and an old file to keep.
  ASSERT_TRUE(store.set(60));
  // The temporary name is taken by a folder, so the new file cannot be written.
  std::filesystem::create_directory(path + ".tmp");
  auto st = store.set(5);
  EXPECT_FALSE(st);
  EXPECT_EQ(store.get().UnpluggedSleepMinutes, 60);
  EXPECT_EQ(tempDir::readPath(path), "{\n  \"unplugged_sleep_minutes\": 60\n}");
}

// Membership in the list counts, not the range: 45 lies between 30 and 60 and is still refused.
TEST(Settings, AllowedSleepMinutes) {
  for (int64_t m : {0, 5, 15, 30, 60, 120}) EXPECT_TRUE(allowedSleepMinutes(m)) << m;
  for (int64_t m : {-1, 1, 10, 45, 90, 121, 240}) EXPECT_FALSE(allowedSleepMinutes(m)) << m;
}

}  // namespace
}  // namespace ombrix::core
