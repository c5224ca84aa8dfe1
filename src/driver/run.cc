#include "driver/run.h"

#include <new>

#include "common/console.h"
#include "common/status.h"
#include "database/satel_update.h"
#include "platform/file.h"
#include "scanner/scanner.h"

namespace orbnote {
namespace {

int stop(RunContext& context, const Status& status) {
  context.out.flush();
  context.err << "orbnote: " << status.message() << '\n';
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
  DocumentWriter documents(context.board, stamp, out);
  status = scan_source(source, state, documents, table, warnings);
  if (!status.ok()) return stop(context, status);

  if (!table.empty()) {
    try {
      warn_replaced_frequencies(table, warnings);
    } catch (const std::bad_alloc&) {
      // Only warnings are lost: the run goes on as it would without them.
    }
    status = update_satel_database(table, context.board, context.clock, out, context.err, warnings);
    if (!status.ok()) return stop(context, status);
  }
  out << console::lines_processed(state.line_count);
  out.flush();
  return 0;
}

}  // namespace

int run_orbnote(const std::vector<std::string>& args, RunContext& context) {
  Warnings own(&context.err);
  Warnings& warnings = context.warnings != nullptr ? *context.warnings : own;
  int exit_status;
  try {
    exit_status = run_phases(args, context, warnings);
  } catch (const std::bad_alloc&) {
    exit_status = stop(context, Status::NoMemory());
  }
  // The count of all warnings is the last line on the error stream.
  warnings.finish();
  return exit_status;
}

}  // namespace orbnote
