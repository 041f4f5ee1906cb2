// SHA-256 over data that arrives in pieces: libcrypto on Linux, BCrypt on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace ombrix::platform {

class sha256Digest {
 public:
  static Result<sha256Digest> make();

  Status update(std::string_view data);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  Result<std::string> finishHex();

  struct state;
  // Deletes the platform's state, defined where the state is.
  struct stateDelete {
    void operator()(state* s) const noexcept;
  };

 private:
  using stateOwner = std::unique_ptr<state, stateDelete>;
  explicit sha256Digest(stateOwner s) : s_(std::move(s)) {}
  stateOwner s_;
};

std::string lowerHex(const unsigned char* bytes, size_t n);

}  // namespace ombrix::platform
