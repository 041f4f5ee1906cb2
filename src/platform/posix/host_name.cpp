/*
 * Asks gethostname, holding back one zeroed byte so that even a cut name ends in NUL.
 */
#include <unistd.h>

#include <climits>

#include "platform/host_name.h"

namespace ombrix::platform {

std::string computerHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace ombrix::platform
