// The system clock through the C runtime: time() counts seconds since
// 1970-01-01 00:00:00 UTC, and the local time applies the system's time zone
// (or TZ; the Windows runtime reads TZ only in its own "EST5EDT" form).
#include "platform/clock.h"

#include <ctime>

namespace orbnote::platform {

// A 32-bit time_t ends on 19 January 2038 at 03:14:07 UTC: the build asks
// the C library for 64 bits wherever it has a choice (_TIME_BITS).
static_assert(sizeof(std::time_t) >= 8, "time_t must count seconds in 64 bits");

int64_t calendar_time_now() { return static_cast<int64_t>(std::time(nullptr)); }

RunStamp local_time(int64_t calendar_time) {
  const std::time_t t = static_cast<std::time_t>(calendar_time);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  RunStamp local;
  local.year = tm.tm_year + 1900;
  local.month = tm.tm_mon + 1;
  local.day = tm.tm_mday;
  local.hour = tm.tm_hour;
  local.minute = tm.tm_min;
  local.second = tm.tm_sec;
  return local;
}

}  // namespace orbnote::platform
