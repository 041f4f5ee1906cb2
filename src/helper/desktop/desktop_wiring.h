// The desktop services in the helper: their routes and the screen watcher.
#pragma once

#include "helper/run_helper.h"

namespace ombrix::helper {

// Adds the five desktop routes and the screen watcher, on the platform's own desktop and the system clock.
void addDesktopServices(helperWiring& w);

}  // namespace ombrix::helper
