/*
 * Reads environment variables, an unset one giving the same empty string as an empty one, and
 * names the default data folder.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace ombrix::platform {

std::string environmentVariable(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

const char* defaultProgramData() { return "/var/lib"; }

}  // namespace ombrix::platform
