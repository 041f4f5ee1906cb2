/*
 * Does nothing, because POSIX streams make no difference between text and binary.
 */
#include "platform/console_streams.h"

namespace ombrix::platform {

void useBinaryConsoleStreams() {}

}  // namespace ombrix::platform
