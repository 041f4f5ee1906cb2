/*
 * Looks up the local zone's offset from UTC at the given instant, in seconds, or 0 when the
 * conversion fails.
 */
#include "base/timezone.h"

#include <ctime>

namespace ombrix {

int64_t localOffsetSeconds(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace ombrix
