// The system clock's local date and time of day, which every run stamp
// comes from, on both sides of 19 January 2038, where a signed 32-bit count
// of seconds ends.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace orbnote::platform {
namespace {

// The process's time zone set to UTC while the object lives; the tests run
// one per process, so a zone set before is not put back.
class UtcTimeZone {
 public:
  UtcTimeZone() {
    static char setting[] = "TZ=UTC0";
    putenv(setting);
    tzset();
  }
};

TEST(ClockTest, LocalTimeOnBothSidesOf2038) {
  UtcTimeZone utc;
  const struct {
    int64_t calendar_time;
    const char* stamp;
  } cases[] = {
      {0, "\n1/1/1970 - 0:0:0\n"},
      {2147483647, "\n1/19/2038 - 3:14:7\n"},
      {2147483648, "\n1/19/2038 - 3:14:8\n"},
      {2214131696, "\n2/29/2040 - 12:34:56\n"},
      {4294967296, "\n2/7/2106 - 6:28:16\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_run_stamp(local_time(c.calendar_time)), c.stamp) << c.calendar_time;
  }
}

}  // namespace
}  // namespace orbnote::platform
