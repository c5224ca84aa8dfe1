// orbnote-db: looks at a board's satellite database, and at what a bulletin
// would do to the board, without changing a byte of it. Every file is
// opened for reading only (File::open_read); a preview runs on a read-only
// board. Nothing here builds a system board.
#ifndef ORBNOTE_DRIVER_DB_COMMAND_H_
#define ORBNOTE_DRIVER_DB_COMMAND_H_

#include <ostream>
#include <string>
#include <vector>

#include "common/run_stamp.h"

namespace orbnote {

struct DbContext {
  std::ostream& out;
  std::ostream& err;
  const Clock& clock;  // "now" for check, the run's clock for preview
};

// Runs orbnote-db with `args` (the command line without the program's name)
// and returns the exit status: 0 done (equal, clean), 1 a difference, a
// finding or nothing found, 2 a usage error, a file that cannot be read or
// output that could not be written. Commands that read the board's own
// files hold its run lock shared while they open and look at them, never
// while they wait for input or for their output to be taken.
int run_orbnote_db(const std::vector<std::string>& args, DbContext& context);

}  // namespace orbnote

#endif  // ORBNOTE_DRIVER_DB_COMMAND_H_
