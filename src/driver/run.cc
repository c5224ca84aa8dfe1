#include "driver/run.h"

#include <new>
#include <string>

#include "common/console.h"
#include "common/format.h"
#include "common/status.h"
#include "database/satel_update.h"
#include "platform/file.h"
#include "scanner/scanner.h"

namespace orbnote {
namespace {

// What a run that finds the board's lock taken says once, on stderr.
constexpr char kWaitingForRun[] = "orbnote: waiting for another run in this directory\n";

// Holds the board's run lock for the rest of the run.
class RunLock {
 public:
  explicit RunLock(platform::Board& board) : board_(board) {}
  ~RunLock() { board_.unlock(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  Status take(std::ostream& err) {
    return board_.lock([&err] {
      err << kWaitingForRun;
      err.flush();
    });
  }

 private:
  platform::Board& board_;
};

int stop(RunContext& context, const Status& status) {
  if (context.observer) context.observer->run_stopped(status);
  context.out.flush();
  context.err << "orbnote: " << escaped(status.message()) << '\n';
  context.err.flush();
  return 1;
}

int run_phases(const std::vector<std::string>& args, RunContext& context, Warnings& warnings) {
  const RunStamp stamp = context.clock.run_stamp();
  std::ostream& out = context.out;
  out << console::kTitle;
  if (args.size() != 1) {
    out << console::kUsage;
    out.flush();
    return 1;
  }
  out << format_run_stamp(stamp);

  ScanState state;
  BeaconTable table;
  const std::string& source_name = args[0];
  platform::File source;
  Status status = platform::File::open_read(source_name, &source);
  if (!status.ok()) {
    out << console::source_not_found(source_name);
    // The console says "not found" for every cause; say the real one too.
    return stop(context, status);
  }

  warnings.set_bulletin(source_name);
  // One run at a time per board: another run's documents and database
  // update come whole before or after this run's, from before the first
  // document opens until the database files are rotated and synced.
  RunLock lock(context.board);
  status = lock.take(context.err);
  if (!status.ok()) return stop(context, status);

  DocumentWriter documents(context.board, stamp, out, context.observer);
  status = scan_source(source, state, documents, table, warnings);
  if (!status.ok()) return stop(context, status);

  if (!table.empty()) {
    try {
      warn_replaced_frequencies(table, warnings);
    } catch (const std::bad_alloc&) {
      // Only warnings are lost: the run goes on as it would without them.
    }
    status = update_satel_database(table, context.board, context.clock, out, context.err, warnings,
                                   context.observer);
    if (!status.ok()) return stop(context, status);
  }
  out << console::lines_processed(state.line_count);
  out.flush();
  return 0;
}

}  // namespace

int run_orbnote(const std::vector<std::string>& args, RunContext& context) {
  // The console as the run writes it: the board's files never wait on it,
  // and a failed write is only reported once the run's file work is done.
  console::CheckedBuffer console(context.out.rdbuf());
  std::ostream out(&console);
  // A console handed over in a failed state takes nothing, as it would alone.
  out.setstate(context.out.rdstate());
  RunContext run{out,           context.err,      context.clock,
                 context.board, context.warnings, context.observer};
  Warnings own(&context.err);
  Warnings& warnings = context.warnings != nullptr ? *context.warnings : own;
  int exit_status;
  try {
    exit_status = run_phases(args, run, warnings);
  } catch (const std::bad_alloc&) {
    exit_status = stop(run, Status::NoMemory());
  }
  out.flush();
  if (exit_status == 0 && console.failed()) {
    // Every file is as a good run leaves it; only the console was lost.
    exit_status = stop(run, Status::IoError("cannot write standard output: " + console.reason() +
                                            "; " + std::string(kRunComplete)));
  }
  // The count of all warnings is the last line on the error stream.
  warnings.finish();
  return exit_status;
}

}  // namespace orbnote
