/*
 * Puts the standard streams in binary mode, so the C runtime does not turn "\n" into "\r\n" on
 * output or "\r\n" into "\n" on input.
 */
#include "platform/console_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

namespace ombrix::platform {

void useBinaryConsoleStreams() {
  for (std::FILE* f : {stdin, stdout, stderr}) (void)_setmode(_fileno(f), _O_BINARY);
}

}  // namespace ombrix::platform
