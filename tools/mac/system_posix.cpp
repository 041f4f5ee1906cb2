/*
 * Answers the program's questions to the system with plain POSIX calls, keeping no state of its
 * own between them.
 */
#include "system.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::mac {

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void abortSocket(int handle) { ::shutdown(handle, SHUT_RDWR); }

std::string machineName() {
  char name[256] = {};
  // One byte is held back so that the zeroed array still ends the name if it fills the rest.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace ombrix::mac
