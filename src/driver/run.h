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

struct RunContext {
  std::ostream& out;  // the console
  std::ostream& err;  // one line per failure that the console does not explain
  const Clock& clock;
  platform::Board& board;  // where the documents and the database live
  // Where the run's warnings go; null: a sink of the run's own on `err`.
  Warnings* warnings = nullptr;
  RunObserver* observer = nullptr;  // hears of the blocks and record changes, when set
};

// Runs the program with `args` (the command line without the program's
// name) and returns the exit status: 0 when the run reached its summary
// line, 1 when it stopped.
int run_orbnote(const std::vector<std::string>& args, RunContext& context);

}  // namespace orbnote

#endif  // ORBNOTE_DRIVER_RUN_H_
