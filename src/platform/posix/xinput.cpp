// Linux has no XInput: the readout answers as a box whose controller library cannot be loaded.
#include "platform/xinput.h"

namespace ombrix::platform {

Result<std::array<xinputState, 4>> readXInputStates() {
  return fail("load xinput1_4.dll: this system has no game controller library");
}

}  // namespace ombrix::platform
