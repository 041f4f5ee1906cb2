// A request body whose remaining bytes can be moved from the client's socket to another socket
// through a pipe, without passing through the agent's memory (Linux). Only src/http/*.cpp include this.
#pragma once

#include <cstddef>

#include "base/error.h"

namespace ombrix::http::detail {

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
