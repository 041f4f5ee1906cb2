// The kernel-handle owner is platform/scoped.h's scopedHandle; this name stays for code that includes it.
#pragma once

#include "platform/scoped.h"
