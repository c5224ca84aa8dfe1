#include "driver/run.h"

#include <new>
#include <string>

#include "common/console.h"
#include "common/format.h"
#include "common/status.h"
#include "database/satel_update.h"
#include "documents/journal.h"
#include "platform/file.h"
#include "scanner/scanner.h"

namespace orbnote {
namespace {

// What a run that finds the board's lock taken says once, on stderr.
constexpr char kWaitingForRun[] =
    "orbnote: waiting for another run or orbnote-db in this directory\n";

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

// The scan, then the database update. Every block of the run is on the
// disk before the new database takes its name, and before a run that
// leaves the database alone ends well.
Status file_bulletin(RunContext& context, Warnings& warnings, platform::File& source,
                     ScanState& state, BeaconTable& table, DocumentWriter& documents) {
  ORBNOTE_RETURN_IF_ERROR(scan_source(source, state, documents, table, warnings));
  ORBNOTE_RETURN_IF_ERROR(documents.finish_blocks());
  if (table.empty()) return documents.sync_documents();
  try {
    warn_replaced_frequencies(table, warnings);
  } catch (const std::bad_alloc&) {
    // Only warnings are lost: the run goes on as it would without them.
  }
  // The documents go to the disk with the new database, in one flush.
  bool synced = false;
  auto sync_documents = [&documents, &synced](bool* file_system_synced) {
    synced = true;
    Status status = documents.sync_documents(file_system_synced);
    // Every block is whole on the disk: the journal has no more to say.
    return status.ok() ? documents.end_journal() : status;
  };
  ORBNOTE_RETURN_IF_ERROR(update_satel_database(table, context.board, context.clock, context.out,
                                                context.err, warnings, context.observer,
                                                sync_documents));
  return synced ? Status::Ok() : documents.sync_documents();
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

  // A block that a stopped run left unfinished goes before the first new one.
  status = repair_stopped_block(context.board, context.err, context.observer);
  if (!status.ok()) return stop(context, status);

  DocumentWriter documents(context.board, stamp, out, context.observer);
  status = file_bulletin(context, warnings, source, state, table, documents);
  // A run that ends, well or with a stop it reports, leaves no journal,
  // unless a document may still hold part of a block.
  Status ended = documents.end_journal();
  if (!status.ok()) return stop(context, status);
  if (!ended.ok()) {
    return stop(context, Status::IoError(ended.message() + "; " + std::string(kRunComplete)));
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
