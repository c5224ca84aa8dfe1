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

  DocumentWriter documents(context.board, stamp, out, context.observer);
  status = scan_source(source, state, documents, table);
  if (!status.ok()) return stop(context, status);

  if (!table.empty()) {
    status = update_satel_database(table, context.board, context.clock, out, context.err,
                                   context.observer);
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
