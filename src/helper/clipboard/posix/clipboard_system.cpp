// Linux has no session clipboard that the helper could own: the stand-in lives in the helper's memory.
#include "helper/clipboard/clipboard_memory.h"

namespace ombrix::helper {

clipboardOps systemClipboardOps() { return memoryClipboard::shared(); }

}  // namespace ombrix::helper
