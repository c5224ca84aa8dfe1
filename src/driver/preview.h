// What a run of orbnote would do on the board now, found by doing the run on
// a read-only board: the same scanner and update pass, every write going
// nowhere.
#ifndef ORBNOTE_DRIVER_PREVIEW_H_
#define ORBNOTE_DRIVER_PREVIEW_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/board_files.h"
#include "common/run_stamp.h"

namespace orbnote {

// A documentation block the run would append to a document.
struct PreviewBlock {
  int32_t object_number = 0;
  std::string document;    // "13001.SAT"
  int64_t first_line = 0;  // the bulletin line of the object line
  int64_t line_count = 0;  // bulletin lines the block takes, the object line included
  uint64_t bytes = 0;      // bytes appended to the document, the stamp included
  bool new_file = false;   // the run would create the document
};

// A database record the run would change.
struct PreviewChange {
  std::string name;
  int32_t object_number = 0;
  double old_frequency = 0;
  double new_frequency = 0;
  int64_t line_number = 0;  // the bulletin line that gives the new frequency
};

struct Preview {
  int exit_status = 0;  // the run's
  // What the run cuts away first, when a stopped run left part of a block.
  std::string stopped_block;
  std::vector<PreviewBlock> blocks;
  std::vector<PreviewChange> changes;  // when not printed as they come
  int64_t change_count = 0;
  std::vector<std::string> warnings;       // the lines the run writes on its error stream
  bool rotated = false;                    // SATEL.$$$ would become SATEL.DAT
  std::vector<std::string> board_changes;  // as the read-only board lists them
};

// Runs orbnote on `bulletin` (a path as the run would open it) on a
// read-only board in `dir`.
Preview preview_run(const std::string& bulletin, const BoardDir& dir, const Clock& clock);

// The preview for the operator.
void print_preview(const Preview& preview, std::ostream& out);

// The same run, printing the same text on `out` as print_preview would, the
// record changes as they come (so a catalogue-sized change keeps no list).
Preview print_preview_run(const std::string& bulletin, const BoardDir& dir, const Clock& clock,
                          std::ostream& out);

}  // namespace orbnote

#endif  // ORBNOTE_DRIVER_PREVIEW_H_
