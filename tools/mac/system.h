// The few things the program asks of the system it runs on; system_posix.cpp answers them on
// macOS and Linux.
#pragma once

#include <string>

namespace ombrix::mac {

// Whether standard output is a terminal that a redrawn line suits.
bool stdoutIsTerminal();
// A write to a connection the box closed is an error value, not the end of the process.
void ignoreBrokenPipe();
// Ends every wait on a connected socket at once (from any thread): what a stalled transfer needs.
void abortSocket(int handle);
// This machine's name, for the box's pairing log; empty when unknown.
std::string machineName();

}  // namespace ombrix::mac
