#include "driver/run.h"

#include <new>

#include "common/console.h"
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
  context.out.flush();
  context.err << "orbnote: " << status.message() << '\n';
  context.err.flush();
  return 1;
}

int run_phases(const std::vector<std::string>& args, RunContext& context) {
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
    if (!status.is_not_found()) return stop(context, status);
    out.flush();
    return 1;
  }

  // One run at a time per board: another run's documents and database
  // update come whole before or after this run's, from before the first
  // document opens until the database files are rotated and synced.
  RunLock lock(context.board);
  status = lock.take(context.err);
  if (!status.ok()) return stop(context, status);

  DocumentWriter documents(context.board, stamp, out);
  status = scan_source(source, state, documents, table);
  if (!status.ok()) return stop(context, status);

  if (!table.empty()) {
    status = update_satel_database(table, context.board, context.clock, out, context.err);
    if (!status.ok()) return stop(context, status);
  }
  out << console::lines_processed(state.line_count);
  out.flush();
  return 0;
}

}  // namespace

int run_orbnote(const std::vector<std::string>& args, RunContext& context) {
  try {
    return run_phases(args, context);
  } catch (const std::bad_alloc&) {
    return stop(context, Status::NoMemory());
  }
}

}  // namespace orbnote
