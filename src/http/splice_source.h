// A request body whose remaining bytes can be moved from the client's socket to another socket
// through a pipe, without passing through the agent's memory (Linux), and a reply body that can come
// the other way. Only src/http/*.cpp include this.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "http/socket_wait.h"

namespace ombrix::http::detail {

// A reply with a length whose body can be moved from a pipe into the client's socket (Linux).
class spliceSink {
 public:
  // True once the status line and the header are out and the rest of the body may come from a
  // pipe; sends them first. Always false where pipes cannot do this.
  virtual bool canSpliceOut() = 0;
  // Moves up to n body bytes waiting in the pipe into the client's socket, as many as it takes now
  // (0 when it has no room).
  virtual Result<size_t> spliceSome(int pipeRead, size_t n) = 0;
  // The client's socket, to wait for room in it.
  virtual socketHandle spliceHandle() const = 0;

 protected:
  ~spliceSink() = default;
};

class spliceSource {
 public:
  // True once the rest of the body waits in the socket alone (a body with a length, nothing of it
  // buffered); from then on only spliceInto reads it. Always false where pipes cannot do this.
  virtual bool canSplice() = 0;
  // Moves up to max bytes of the body from the socket into the pipe, waiting for some; 0 at the end.
  virtual Result<size_t> spliceInto(int pipeWrite, size_t max) = 0;

 protected:
  ~spliceSource() = default;
};

}  // namespace ombrix::http::detail
