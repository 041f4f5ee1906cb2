// The stand-in driver's device: what it reads from the settings file when it starts, whether its
// virtual monitor came up, and its own state file.
#pragma once

#include <string>

#include "base/error.h"

namespace ombrix::vdd {

// ombrix-vdd-state.json in the driver's folder.
struct deviceState {
  bool failWithHDR = false;  // the switch: with HDR on, the monitor does not come back
  int64_t starts = 0;        // device starts so far
  bool running = false;
  bool monitor = false;      // the virtual monitor is present
  int64_t sizes = 0;         // sizes read at the last start
  std::string firstSize;     // "WxH" of the first of them, the screen's size
};

std::string statePath(const std::string& folder);
deviceState loadState(const std::string& folder);
Status saveState(const std::string& folder, const deviceState& s);

// Stops and starts the device: reads the settings, brings the monitor up or not, writes the logs.
Status restartDevice(const std::string& folder);
// The display report, in the four sections the agent's report has on Windows.
std::string describe(const std::string& folder);

}  // namespace ombrix::vdd
