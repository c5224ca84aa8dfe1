#include "driver/run.h"

#include <new>
#include <string>

#include "common/console.h"
#include "common/format.h"
#include "common/status.h"
#include "database/satel_update.h"
#include "documents/journal_repair.h"
#include "platform/file.h"
#include "platform/process.h"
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
// leaves the database alone ends well. `stopped` is the stopped run of this
// bulletin that the run finishes, if any.
Status file_bulletin(RunContext& context, Warnings& warnings, platform::File& source,
                     ScanState& state, BeaconTable& table, DocumentWriter& documents,
                     const StoppedRun& stopped) {
  ORBNOTE_RETURN_IF_ERROR(scan_source(source, state, documents, table, warnings));
  if (table.empty()) return documents.sync_documents();
  try {
    warn_replaced_frequencies(table, warnings);
  } catch (const std::bad_alloc&) {
    // Only warnings are lost: the run goes on as it would without them.
  }
  platform::Board& board = context.board;
  if (stopped.found && stopped.new_database.inode != 0) {
    platform::File database;
    platform::FileFacts facts;
    if (board.open_regular(kDatabaseName, &database, nullptr).ok() && database.facts(&facts).ok() &&
        facts.same_file(stopped.new_database)) {
      // The stopped run's database took the name: its update is done. The
      // console says what it did, from the board as it is, which changes no more.
      (void)database.close();
      platform::ReadOnlyBoard done(board.dir(), false);
      return update_satel_database(table, done, context.clock, context.out, context.err, warnings);
    }
  }
  // The documents go to the disk with the new database, in one flush; the
  // journal says first which file the new database is.
  bool synced = false;
  auto sync_documents = [&documents, &board, &synced](bool* file_system_synced) {
    synced = true;
    if (board.changes_files() && documents.journal_open()) {
      platform::File written;
      platform::FileFacts facts;
      ORBNOTE_RETURN_IF_ERROR(board.open_regular(kNewDatabaseName, &written, nullptr));
      ORBNOTE_RETURN_IF_ERROR(written.facts(&facts));
      (void)written.close();
      ORBNOTE_RETURN_IF_ERROR(documents.database_written(facts));
    }
    return documents.sync_documents(file_system_synced);
  };
  ORBNOTE_RETURN_IF_ERROR(update_satel_database(table, board, context.clock, context.out,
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
  // The stamp line goes out once the run knows its stamp: a run that
  // finishes a stopped one has the stopped run's, which its blocks carry.
  bool stamp_shown = false;
  auto show_stamp = [&out, &stamp_shown](const RunStamp& shown) {
    if (!stamp_shown) out << format_run_stamp(shown);
    stamp_shown = true;
  };
  auto stop_with_stamp = [&](const Status& failure) {
    show_stamp(stamp);
    return stop(context, failure);
  };

  ScanState state;
  BeaconTable table;
  const std::string& source_name = args[0];
  OpenedBulletin opened;
  OpenedBulletin& bulletin = context.bulletin != nullptr ? *context.bulletin : opened;
  platform::File& source = bulletin.bytes;
  Status status = Status::Ok();
  if (context.bulletin == nullptr) status = platform::File::open_read(source_name, &source);
  if (!status.ok()) {
    show_stamp(stamp);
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
  if (!status.ok()) return stop_with_stamp(status);

  // The run's journal names the board, the bulletin and the stamp.
  JournalRun run;
  run.bulletin_name = source_name;
  run.stamp = stamp;
  status = context.board.facts(&run.board);
  platform::FileSystemFacts file_system;
  if (status.ok()) status = context.board.file_system(&file_system);
  if (status.ok()) status = bulletin.facts(&run.bulletin);
  if (!status.ok()) return stop_with_stamp(status);
  run.file_system = file_system.id;

  // A block that a stopped run left unfinished goes before the first new
  // one; a stopped run of this bulletin is finished, its stamp on the rest.
  StoppedRun stopped;
  status = repair_stopped_run(context.board, source, context.err, context.observer, &stopped);
  if (!status.ok()) return stop_with_stamp(status);
  if (stopped.found) run.stamp = stopped.stamp;
  show_stamp(run.stamp);

  DocumentWriter documents(context.board, run, out, context.observer);
  documents.read_bulletin_from(&source);
  if (stopped.found) documents.resume(stopped);
  status = file_bulletin(context, warnings, source, state, table, documents, stopped);
  if (!status.ok()) {
    // The journal stays and says how far the blocks are filed: running the
    // bulletin again finishes this run.
    return stop(context, status);
  }
  out << console::lines_processed(state.line_count);
  out.flush();
  // A run that ends well leaves no journal, once its console is out: a run
  // stopped before that is finished by the next run of the bulletin, which
  // files nothing twice. A polite stop that comes while the journal goes
  // has nothing left to stop.
  Status ended;
  {
    platform::StopRequestsHeld held;
    ended = documents.end_journal();
    if (ended.ok()) platform::drop_stop_requests();
  }
  if (!ended.ok()) {
    return stop(context, Status::IoError(ended.message() + "; " + std::string(kRunComplete)));
  }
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
  RunContext run{out,
                 context.err,
                 context.clock,
                 context.board,
                 context.warnings,
                 context.observer,
                 context.bulletin};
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
