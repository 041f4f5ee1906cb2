#include "base/timezone.h"

#include <windows.h>

#include <algorithm>

namespace ombrix {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochTo1970 = 11644473600;  // seconds from 1601-01-01 to 1970-01-01

int64_t ticksOf(const SYSTEMTIME& st, bool& ok) {
  FILETIME ft;
  ok = SystemTimeToFileTime(&st, &ft) != 0;
  return (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// The system's zone setting with its daylight-saving rules, not the C runtime's TZ variable, which
// would override the setting whenever some environment happens to carry one.
int64_t localOffsetSeconds(int64_t unixSeconds) {
  // FILETIME covers 1601 onwards; earlier instants take the zone's offset of 1601.
  int64_t s = std::clamp<int64_t>(unixSeconds, -kEpochTo1970, 910692730085LL);
  int64_t ticks = (s + kEpochTo1970) * kTicksPerSecond;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc)) return 0;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  bool ok1 = false, ok2 = false;
  int64_t diff = ticksOf(local, ok1) - ticksOf(utc, ok2);
  if (!ok1 || !ok2) return 0;
  return diff / kTicksPerSecond;
}

}  // namespace ombrix
