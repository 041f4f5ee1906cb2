// The real helper: every feature's routes and background tasks, in one list.
#pragma once

#include "helper/run_helper.h"

namespace ombrix::helper {

helperWiring defaultHelperWiring();

}  // namespace ombrix::helper
