/*
 * Runs withDisplayVariables over a table of user environments, agent variables and the case rule,
 * and compares the whole resulting list. The rows fix the contract: DISPLAY, WAYLAND_DISPLAY and
 * XAUTHORITY come over from the agent where the user has no entry of that name, each at its place
 * in name order, and the user's own entries keep their text and order.
 */
#include "platform/session_environment.h"

#include <gtest/gtest.h>

#include <map>

namespace ombrix::platform {
namespace {

using entries = std::vector<std::string>;

TEST(SessionEnvironment, DisplayVariablesJoinTheUsersEnvironment) {
  struct row {
    const char* name;
    entries user;
    std::map<std::string, std::string> agent;
    // True selects the Windows rule: names match without regard to case and sort by their
    // upper-case form. X_OTHER then comes after XAUTHORITY, since '_' (0x5F) is above 'A' (0x41);
    // sorting by lower case would swap them, as 'a' is 0x61.
    bool ignoreCase;
    entries want;
  };
  const row rows[] = {
      {"nothing to add on a box without a display", {"PATH=C:\\Windows", "USERNAME=jo"}, {}, true,
       {"PATH=C:\\Windows", "USERNAME=jo"}},
      {"DISPLAY goes in name order", {"=C:=C:\\", "ALLUSERSPROFILE=C:\\ProgramData", "PATH=C:\\Windows", "windir=C:\\Windows"},
       {{"DISPLAY", ":93"}}, true,
       {"=C:=C:\\", "ALLUSERSPROFILE=C:\\ProgramData", "DISPLAY=:93", "PATH=C:\\Windows", "windir=C:\\Windows"}},
      {"all three, each in its place", {"HOME=/home/jo", "PATH=/bin", "USER=jo"},
       {{"DISPLAY", ":0"}, {"XAUTHORITY", "/home/jo/.Xauthority"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false,
       {"DISPLAY=:0", "HOME=/home/jo", "PATH=/bin", "USER=jo", "WAYLAND_DISPLAY=wayland-0",
        "XAUTHORITY=/home/jo/.Xauthority"}},
      {"after every entry when all sort first", {"A=1", "B=2"}, {{"XAUTHORITY", "/x"}}, true,
       {"A=1", "B=2", "XAUTHORITY=/x"}},
      {"into an empty environment", {}, {{"DISPLAY", ":1"}}, true, {"DISPLAY=:1"}},
      {"the user's own value is kept", {"DISPLAY=:5", "PATH=/bin"}, {{"DISPLAY", ":93"}}, false,
       {"DISPLAY=:5", "PATH=/bin"}},
      {"Windows names match whatever their case", {"Display=:5"}, {{"DISPLAY", ":93"}}, true, {"Display=:5"}},
      {"Linux names are case-sensitive", {"Display=:5"}, {{"DISPLAY", ":93"}}, false, {"DISPLAY=:93", "Display=:5"}},
      {"upper-case order on Windows: X_ sorts after XAUTHORITY", {"X_OTHER=1"}, {{"XAUTHORITY", "/x"}}, true,
       {"XAUTHORITY=/x", "X_OTHER=1"}},
      {"an entry that only names the variable counts as present", {"DISPLAY="}, {{"DISPLAY", ":93"}}, false,
       {"DISPLAY="}},
      {"other variables of the agent stay out", {"PATH=/bin"}, {{"SECRET", "x"}, {"LD_PRELOAD", "/evil.so"}}, false,
       {"PATH=/bin"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto agent = [&r](const char* var) {
      auto it = r.agent.find(var);
      // An unset variable reads as an empty string, and the rows with an empty agent expect
      // nothing to be added for it.
      return it == r.agent.end() ? std::string() : it->second;
    };
    EXPECT_EQ(withDisplayVariables(r.user, agent, r.ignoreCase), r.want);
  }
}

}  // namespace
}  // namespace ombrix::platform
