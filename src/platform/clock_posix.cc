/*
 * Reads the system clock in whole seconds and splits such a count into local calendar fields.
 */
#include <ctime>

#include "platform/clock.h"

namespace orbnote::platform {

int64_t calendar_time_now() { return static_cast<int64_t>(std::time(nullptr)); }

LocalTime local_time(int64_t calendar_time) {
  std::time_t t = static_cast<std::time_t>(calendar_time);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime local;
  // Years count from 1900 and months from 0: 138 and 0 give January 2038.
  local.year = tm.tm_year + 1900;
  local.month = tm.tm_mon + 1;
  local.day = tm.tm_mday;
  local.hour = tm.tm_hour;
  local.minute = tm.tm_min;
  local.second = tm.tm_sec;
  return local;
}

}  // namespace orbnote::platform
