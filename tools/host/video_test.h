// A short synthetic video test: frames are drawn and converted to NV12 as an encoder's input would be.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix::host {

struct videoReport {
  int frames = 0;
  int width = 0;
  int height = 0;
  double milliseconds = 0;
  double fps = 0;
  std::string checksum;  // of the last frame's NV12 bytes, so two runs of one size can be compared
};

videoReport runVideoTest(int frames, int width, int height);

}  // namespace ombrix::host
