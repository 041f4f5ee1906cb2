// The four game-controller slots as XInputGetState reports them to this process.
#pragma once

#include <array>
#include <cstdint>

#include "base/error.h"

namespace ombrix::platform {

// One slot; a slot without a controller is all 0 but its index.
struct xinputState {
  int index = 0;
  bool connected = false;
  uint32_t packet = 0;
  uint16_t buttons = 0;
  uint8_t lt = 0, rt = 0;
  int16_t lx = 0, ly = 0, rx = 0, ry = 0;
};

// Slots 0 to 3 in order, or the failure to load XInputGetState (loaded once, by name).
Result<std::array<xinputState, 4>> readXInputStates();

}  // namespace ombrix::platform
