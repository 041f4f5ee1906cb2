/*
 * Checks remedyFor, which picks from one failed start what to do before the next attempt: write
 * the copy again, set the update aside, or nothing. Each row stands alone, since the history of
 * the streak is passed in as fields.
 */
#include "host/start_remedy.h"

#include <gtest/gtest.h>

namespace ombrix::host {
namespace {

TEST(StartRemedy, OncePerStreakAndOnlyForAProgramThatCannotRun) {
  const std::string copy = "C:\\Ombrix\\ombrix-host.exe";
  const std::string update = "C:\\ProgramData\\Ombrix\\host\\ombrix-host-0.11.0.exe";
  const std::string other = "C:\\ProgramData\\Ombrix\\host\\ombrix-host-0.12.0.exe";
  struct row {
    const char* name;
    failedStart f;
    startRemedy want;
  };
  // The fields of f are, in order: the path that was started, the path of the copy, whether the
  // program cannot run, whether the copy was already written in this streak, the update already
  // set aside in it, whether writing is possible and whether moving is. When the path is the
  // copy's, the fourth and sixth matter; for an update, the fifth and seventh. Setting 0.11.0
  // aside does not block 0.12.0, because the fifth holds a path and not a flag.
  const row rows[] = {
      {"copy cannot run", {copy, copy, true, false, "", true, true}, startRemedy::rewriteCopy},
      {"copy cannot run, already written in this streak", {copy, copy, true, true, "", true, true}, startRemedy::none},
      {"copy cannot run, no way to write it", {copy, copy, true, false, "", false, true}, startRemedy::none},
      {"copy fails for another reason", {copy, copy, false, false, "", true, true}, startRemedy::none},
      {"update cannot run", {update, copy, true, false, "", true, true}, startRemedy::setAsideUpdate},
      {"update cannot run after the copy was written", {update, copy, true, true, "", true, true},
       startRemedy::setAsideUpdate},
      {"update cannot run, already set aside in this streak", {update, copy, true, false, update, true, true},
       startRemedy::none},
      {"another update cannot run after one was set aside", {other, copy, true, false, update, true, true},
       startRemedy::setAsideUpdate},
      {"update cannot run, no way to move it", {update, copy, true, false, "", true, false}, startRemedy::none},
      {"update fails for another reason", {update, copy, false, false, "", true, true}, startRemedy::none},
      {"the update is never written over", {update, copy, true, false, update, true, false}, startRemedy::none},
      {"no copy next to the agent: the update can still be set aside", {update, "", true, false, "", false, true},
       startRemedy::setAsideUpdate},
      {"nothing was started", {"", "", true, false, "", true, true}, startRemedy::none},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(remedyFor(r.f), r.want);
  }
}

}  // namespace
}  // namespace ombrix::host
