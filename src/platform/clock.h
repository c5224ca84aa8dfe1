// The system clock.
#ifndef ORBNOTE_PLATFORM_CLOCK_H_
#define ORBNOTE_PLATFORM_CLOCK_H_

#include <cstdint>

namespace orbnote::platform {

struct LocalTime {
  int year = 0;    // four digits, e.g. 1995
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60
};

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t calendar_time_now();
// `calendar_time` as the local date and time of day.
LocalTime local_time(int64_t calendar_time);

}  // namespace orbnote::platform

#endif  // ORBNOTE_PLATFORM_CLOCK_H_
