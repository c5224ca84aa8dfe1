#include "documents/journal_repair.h"

#include <string>
#include <utility>

#include "common/board_files.h"
#include "common/format.h"
#include "documents/journal_reader.h"
#include "platform/process.h"

namespace orbnote {
namespace {

constexpr char kEndOfText = '\x1a';

// "lines 1 to 4,210 were filed ..." as the run that finishes a stopped run
// of the same bulletin says it.
std::string describe_resume(const JournalRun& run, int64_t filed_before, bool done) {
  std::string text = escaped(run.bulletin_name) + ": ";
  if (filed_before == kJournalAllFiled) return text + "every block was filed by a run that stopped";
  const std::string from = done ? "; filing from line " : "; would file from line ";
  if (filed_before <= 1) return text + "a run that stopped filed none of its blocks" + from + "1";
  return text + "lines 1 to " + grouped(static_cast<uint64_t>(filed_before - 1)) +
         " were filed by a run that stopped" + from + grouped(static_cast<uint64_t>(filed_before));
}

// What a run of another bulletin says of the stopped run's blocks it leaves.
std::string describe_left(const JournalRun& run, int64_t filed_before) {
  std::string text = escaped(run.bulletin_name) + ": a run of it stopped";
  if (filed_before == kJournalAllFiled) return text + " after filing every block";
  if (filed_before <= 1) return text + " before it filed a block: none of its blocks were filed";
  return text + ": its blocks from line " + grouped(static_cast<uint64_t>(filed_before)) +
         " on were not filed";
}

}  // namespace

Status repair_stopped_run(platform::Board& board, const JournalRun& run, std::ostream& err,
                          RunObserver* observer, StoppedRun* stopped) {
  *stopped = StoppedRun();
  JournalFinding finding;
  ORBNOTE_RETURN_IF_ERROR(examine_journal(board, &finding));
  if (finding.kind == JournalFinding::Kind::kNone) return Status::Ok();
  const bool done = board.changes_files();
  if (finding.kind == JournalFinding::Kind::kDamaged) {
    err << "orbnote: " << board.dir().path(kJournalName) << ' ' << escaped(finding.problem)
        << (done ? ": no document touched, the journal deleted\n"
                 : ": no document would be touched, the journal deleted\n");
    err.flush();
    return board.remove_journal();
  }
  const JournalContents& contents = finding.contents;
  const bool same = contents.run.same_bulletin(run);
  // A stop that comes during the repair waits for its report: the journal
  // stays until the lines are out, and the next run repairs from it again.
  platform::StopRequestsHeld held;
  for (const JournalCut& cut : finding.cuts) {
    // The file examined, as it was: the repair cuts no other.
    platform::File document;
    bool symbolic_link = false;
    ORBNOTE_RETURN_IF_ERROR(board.open_repair(cut.document, &document, &symbolic_link));
    platform::FileFacts facts;
    ORBNOTE_RETURN_IF_ERROR(document.facts(&facts));
    if (!facts.same_file(cut.file) || facts.size != cut.length) {
      return Status::IoError("cannot repair " + cut.document +
                             ": it changed while it was examined");
    }
    ORBNOTE_RETURN_IF_ERROR(board.truncate(cut.document, &document, cut.cut_to));
    if (cut.put_back_end_of_text) {
      ORBNOTE_RETURN_IF_ERROR(document.write_at(cut.cut_to, &kEndOfText, 1));
    }
    // The document is whole on the disk before the journal that says how
    // to make it whole goes.
    ORBNOTE_RETURN_IF_ERROR(board.sync_document(cut.document, &document));
    ORBNOTE_RETURN_IF_ERROR(document.close());
    if (!same) err << "orbnote: " << describe_cut_back(cut, done) << '\n';
    if (observer) observer->stopped_block_found(describe_cut_back(cut, false));
  }
  const int64_t filed_before = finding.filed_before;
  const platform::FileFacts& new_database = contents.batch.new_database;
  if (same) {
    err << "orbnote: " << describe_resume(contents.run, filed_before, done) << '\n';
    err.flush();
    stopped->found = true;
    stopped->stamp = contents.run.stamp;
    stopped->filed_before = filed_before;
    stopped->filed_lines = std::move(finding.filed_lines);
    stopped->new_database = new_database;
    stopped->journal_size = contents.whole_size;
    for (const JournalDocument& document : contents.batch.documents) {
      stopped->documents.push_back(document.number);
    }
    return Status::Ok();
  }
  if (filed_before != kJournalAllFiled || new_database.inode != 0) {
    err << "orbnote: " << describe_left(contents.run, filed_before) << '\n';
  }
  err.flush();
  return board.remove_journal();
}

}  // namespace orbnote
