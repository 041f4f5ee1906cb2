// What to do about a host start that failed: a program file that cannot run is not retried as it is.
#pragma once

#include <string>

namespace ombrix::host {

enum class startRemedy {
  none,            // wait for the next attempt; the failure may pass (a session, a job, a token)
  rewriteCopy,     // write the embedded host over the copy next to the agent
  setAsideUpdate,  // move the update's executable out of the way, so the copy runs next
};

struct failedStart {
  std::string path;            // what was started
  std::string copyPath;        // the copy next to the agent
  bool cannotRun = false;      // the failure says the program file is missing or not runnable
  bool copyRewritten = false;  // the copy was already written again in this streak of failures
  std::string setAside;        // the update already set aside in this streak; empty when none
  bool canRewriteCopy = false;
  bool canSetAsideUpdate = false;
};

// Each remedy at most once per streak of failed starts, and only for a program file that cannot run.
startRemedy remedyFor(const failedStart& f);

}  // namespace ombrix::host
