// The system clock.
#ifndef ORBNOTE_PLATFORM_CLOCK_H_
#define ORBNOTE_PLATFORM_CLOCK_H_

#include <cstdint>

#include "common/run_stamp.h"

namespace orbnote::platform {

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t calendar_time_now();
// `calendar_time` as the local date and time of day.
RunStamp local_time(int64_t calendar_time);

// The system's clock.
class SystemClock final : public Clock {
 public:
  RunStamp run_stamp() const override { return local_time(calendar_time_now()); }
  int64_t calendar_time() const override { return calendar_time_now(); }
};

}  // namespace orbnote::platform

#endif  // ORBNOTE_PLATFORM_CLOCK_H_
