// An open directory stream, owned like every other handle.
#pragma once

#include <dirent.h>

#include "platform/scoped.h"

namespace ombrix::platform {

struct dirTraits : nullablePointerTraits<DIR*> {
  static void close(handle h) noexcept;
};
using scopedDir = scoped<dirTraits>;

}  // namespace ombrix::platform
