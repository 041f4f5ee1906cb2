// An open directory stream, owned like every other handle.
#pragma once

#include <dirent.h>

#include "platform/scoped.h"

namespace ombrix::platform {

struct dirTraits {
  using handle = DIR*;
  static constexpr handle invalid() noexcept { return nullptr; }
  static constexpr bool valid(handle h) noexcept { return h != nullptr; }
  static void close(handle h) noexcept;
};
using scopedDir = scoped<dirTraits>;

}  // namespace ombrix::platform
