// The system clock on Windows, through the C runtime: time() counts seconds
// since 1970-01-01 00:00:00 UTC in a 64-bit time_t, and localtime_s applies
// the system's time zone (or the TZ variable, which the runtime reads in its
// own "EST5EDT" form).
#include <ctime>

#include "platform/clock.h"

namespace orbnote::platform {

int64_t calendar_time_now() { return static_cast<int64_t>(std::time(nullptr)); }

LocalTime local_time(int64_t calendar_time) {
  const time_t t = static_cast<time_t>(calendar_time);
  std::tm tm{};
  localtime_s(&tm, &t);
  LocalTime local;
  local.year = tm.tm_year + 1900;
  local.month = tm.tm_mon + 1;
  local.day = tm.tm_mday;
  local.hour = tm.tm_hour;
  local.minute = tm.tm_min;
  local.second = tm.tm_sec;
  return local;
}

}  // namespace orbnote::platform
