// What a run reports, as it goes, to someone who watches it (a preview): the
// document blocks it writes and the records it changes. A run without an
// observer pays nothing for these hooks.
#ifndef ORBNOTE_COMMON_RUN_OBSERVER_H_
#define ORBNOTE_COMMON_RUN_OBSERVER_H_

#include <cstdint>
#include <string_view>

#include "common/status.h"

namespace orbnote {

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // A documentation block goes to its document: `document` is opened for
  // `object_number`, the block of bulletin line `line_number`.
  virtual void block_started(int32_t object_number, std::string_view document,
                             int64_t line_number) = 0;
  // The block is written: `line_count` bulletin lines went into it, and the
  // document grew by `appended_bytes` (the block with its stamp, less a
  // Ctrl-Z the run took off its end first).
  virtual void block_closed(int64_t line_count, uint64_t appended_bytes) = 0;
  // A database record gets a beacon entry's frequency, from bulletin line
  // `line_number`.
  virtual void record_changed(std::string_view name, int32_t object_number, double old_frequency,
                              double new_frequency, int64_t line_number) = 0;
  // The run stops with `status`, whose message it writes on its error stream.
  virtual void run_stopped(const Status& status) { (void)status; }
  // Before the first block, the part of a block that a stopped run left is
  // cut away: `what` says so ("13001.SAT: would remove 65,536 bytes of a
  // block that a stopped run left").
  virtual void stopped_block_found(std::string_view what) { (void)what; }
};

}  // namespace orbnote

#endif  // ORBNOTE_COMMON_RUN_OBSERVER_H_
