// Linux only: moving bytes between a socket and a pipe inside the system (splice), so that a proxied
// upload never passes through the agent's memory. Elsewhere spliceAvailable() is false, nothing here
// moves a byte, and the proxy copies through its own buffer instead. Only src/http/*.cpp include this.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>

#include "http/socket_wait.h"
#include "platform/scoped.h"

namespace ombrix::http::detail {

bool spliceAvailable();

// A pipe for moving a body between two sockets; size is 0 when it could not be had.
struct splicePipe {
  platform::scopedFd read, write;
  size_t size = 0;
};
// Asks for a pipe of `wanted` bytes; the system's default size still works.
splicePipe openSplicePipe(size_t wanted);

// One move of up to max bytes, without waiting.
struct spliceStep {
  size_t moved = 0;         // > 0 when bytes moved
  bool wouldBlock = false;  // none now: nothing has arrived, or there is no room
  bool ended = false;       // none ever: the source ended, or the other side is gone
  boost::system::error_code ec;  // the system's error when none moved (would-block included)
};
spliceStep spliceSocketToPipe(socketHandle from, int pipeWrite, size_t max);
spliceStep splicePipeToSocket(int pipeRead, socketHandle to, size_t max);

// A socket read wakes only once this many bytes wait (1: any byte).
void setReceiveLowWater(socketHandle s, int bytes);

}  // namespace ombrix::http::detail
