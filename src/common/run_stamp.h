// The run stamp: the date and time a run started, read once from the clock
// and printed on the console and into every document the run opens.
#ifndef ORBNOTE_COMMON_RUN_STAMP_H_
#define ORBNOTE_COMMON_RUN_STAMP_H_

#include <cstdint>
#include <string>

namespace orbnote {

// The local date and time of day, read once from the clock at the start of
// a run; it does not change during the run.
struct RunStamp {
  int year = 0;    // four digits, e.g. 1995
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60
};

// The stamp as the console and the documents show it: an empty line, then
// month/day/year and the time, no field zero-padded ("\n3/15/1995 - 9:5:7\n").
std::string format_run_stamp(const RunStamp& stamp);

// Where a run takes its times from.
class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time of day.
  virtual RunStamp run_stamp() const = 0;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t calendar_time() const = 0;
};

// A clock that always tells the same time.
class FixedClock final : public Clock {
 public:
  FixedClock(RunStamp stamp, int64_t calendar_time)
      : stamp_(stamp), calendar_time_(calendar_time) {}
  RunStamp run_stamp() const override { return stamp_; }
  int64_t calendar_time() const override { return calendar_time_; }

 private:
  RunStamp stamp_;
  int64_t calendar_time_;
};

}  // namespace orbnote

#endif  // ORBNOTE_COMMON_RUN_STAMP_H_
