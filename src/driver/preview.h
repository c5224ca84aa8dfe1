// What a run of orbnote would do on the board now, found by doing the run on
// a read-only board: the same scanner and update pass, every change probed
// and going nowhere. The report is printed as the run goes, so that its
// memory does not grow with the bulletin.
#ifndef ORBNOTE_DRIVER_PREVIEW_H_
#define ORBNOTE_DRIVER_PREVIEW_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "common/board_files.h"
#include "common/run_stamp.h"
#include "common/status.h"

namespace orbnote {

struct Preview {
  int exit_status = 0;  // the run's
  int64_t block_count = 0;
  int64_t change_count = 0;
  bool rotated = false;  // SATEL.$$$ would become SATEL.DAT
  Status stop;           // why the run would stop, when it would with a reason
  Status trouble;        // the preview's own: its bulletin could not be read ahead, no report
};

// Runs orbnote on `bulletin` (a path as the run would open it) on a
// read-only board in `dir`, printing on `out`, as they come:
//   Documents:   one line per block, with the bytes the document grows by
//   Records:     one line per record change, old -> new frequency
//   Warnings:    the run's error stream, line by line
//   Database:    whether SATEL.DAT would be rewritten
//   Run:         "would stop: REASON" when it would, then the exit status.
// The bulletin is opened first, and one that is no regular file read whole
// (preview_bulletin.h), then the board's run lock is taken shared; `waiting`
// is called when a run holds it or waits for it. The report goes to `out`
// with the lock let go; the lock is taken again after each piece of it.
// With `json`, `out` gets the run's warnings alone, every one, as JSON lines
// (driver/diagnostics_json.h), in place of the report.
Preview print_preview_run(const std::string& bulletin, const BoardDir& dir, const Clock& clock,
                          std::ostream& out, const std::function<void()>& waiting,
                          bool json = false);

}  // namespace orbnote

#endif  // ORBNOTE_DRIVER_PREVIEW_H_
