// A short synthetic video test: frames are drawn and converted to NV12 as an encoder's input would be.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace ombrix::host {

struct videoReport {
  int frames = 0;
  int width = 0;
  int height = 0;
  double milliseconds = 0;
  double fps = 0;
  std::string checksum;  // of the last frame's NV12 bytes, so two runs of one size can be compared
};

// Draws and converts two rows at a time, so a run holds one NV12 frame and two rows of RGB whatever
// the frame count. Stops with the context's error when ctx is cancelled (the caller has gone).
Result<videoReport> runVideoTest(const Context& ctx, int frames, int width, int height);

}  // namespace ombrix::host
