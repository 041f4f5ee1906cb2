// The console streams carry exactly the bytes written: a line ends with a line feed alone, as on Linux.
#pragma once

namespace ombrix::platform {

// Windows' C runtime opens standard input, output and error in text mode, which turns "\n" into "\r\n";
// this puts all three in binary mode. Called once at start, before anything is written. Nothing to do on Linux.
void useBinaryConsoleStreams();

}  // namespace ombrix::platform
