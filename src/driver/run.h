// One run of orbnote, in-process: everything the program does except turning
// the result into the process's exit status.
#ifndef ORBNOTE_DRIVER_RUN_H_
#define ORBNOTE_DRIVER_RUN_H_

#include <ostream>
#include <string>
#include <vector>

#include "common/run_observer.h"
#include "common/run_stamp.h"
#include "common/warnings.h"
#include "platform/board.h"

namespace orbnote {

// The bulletin as a caller opened it before the run (a preview opens it,
// and reads one that is no regular file whole, before it takes the board's
// lock): read from its start, known by the file it came from.
struct OpenedBulletin {
  platform::File bytes;   // the bulletin, or a copy of its bytes
  platform::File source;  // the bulletin itself when `bytes` is a copy, else not open

  Status facts(platform::FileFacts* facts) const {
    return (source.is_open() ? source : bytes).facts(facts);
  }
};

struct RunContext {
  std::ostream& out;  // the console
  std::ostream& err;  // one line per failure that the console does not explain
  const Clock& clock;
  platform::Board& board;  // where the documents and the database live
  // Where the run's warnings go; null: a sink of the run's own on `err`.
  Warnings* warnings = nullptr;
  RunObserver* observer = nullptr;  // hears of the blocks and record changes, when set
  // The bulletin args[0] names, opened already; null: the run opens it.
  OpenedBulletin* bulletin = nullptr;
};

// Runs the program with `args` (the command line without the program's
// name) and returns the exit status: 0 when the run reached its summary
// line, 1 when it stopped.
int run_orbnote(const std::vector<std::string>& args, RunContext& context);

}  // namespace orbnote

#endif  // ORBNOTE_DRIVER_RUN_H_
