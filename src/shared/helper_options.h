// What the helper process is started with: read from its command line, handed to the helper command.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix {

struct helperOptions {
  int64_t port = 0;
  std::string token;
  int64_t parent = 0;
};

}  // namespace ombrix
