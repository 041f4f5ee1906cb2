// Linux has no session clipboard that the helper could own: the stand-in lives in the helper's memory.
#include "helper/clipboard/clipboard_memory.h"

namespace ombrix::helper {

clipboardSystem& systemClipboard() {
  static memoryClipboard clipboard;
  return clipboard;
}

}  // namespace ombrix::helper
