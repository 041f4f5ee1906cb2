// SHA-256 over data that arrives in pieces: libcrypto on Linux, BCrypt on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::platform {

class sha256Digest {
 public:
  static Result<sha256Digest> make();
  sha256Digest(sha256Digest&&) noexcept;
  sha256Digest& operator=(sha256Digest&&) noexcept;
  ~sha256Digest();

  Status update(std::string_view data);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  Result<std::string> finishHex();

  struct state;

 private:
  explicit sha256Digest(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

std::string lowerHex(const unsigned char* bytes, size_t n);

}  // namespace ombrix::platform
