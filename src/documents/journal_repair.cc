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

// The line of `place`, as the console counts the bulletin's lines.
uint64_t line_of(const JournalPlace& place) { return static_cast<uint64_t>(place.line); }

// "lines 1 to 4,210 were filed ..." as the run that finishes a stopped run
// of the same bulletin says it.
std::string describe_resume(const JournalRun& run, const JournalPlace& filed_before, bool done) {
  std::string text = escaped(run.bulletin_name) + ": ";
  if (filed_before == kJournalAllFiled) return text + "every block was filed by a run that stopped";
  const std::string from = done ? "; filing from line " : "; would file from line ";
  if (filed_before.line <= 1) {
    return text + "a run that stopped filed none of its blocks" + from + "1";
  }
  return text + "lines 1 to " + grouped(line_of(filed_before) - 1) +
         " were filed by a run that stopped" + from + grouped(line_of(filed_before));
}

// What a run of another bulletin says of the stopped run's blocks it leaves.
std::string describe_left(const JournalRun& run, const JournalPlace& filed_before) {
  std::string text = escaped(run.bulletin_name) + ": a run of it stopped";
  if (filed_before == kJournalAllFiled) return text + " after filing every block";
  if (filed_before.line <= 1) {
    return text + " before it filed a block: none of its blocks were filed";
  }
  return text + ": its blocks from line " + grouped(line_of(filed_before)) + " on were not filed";
}

}  // namespace

Status same_bulletin(const JournalContents& contents, platform::File& bulletin, bool* same) {
  *same = false;
  platform::FileFacts facts;
  if (!bulletin.facts(&facts).ok()) return Status::Ok();
  if (!contents.has_batch) {
    // It filed nothing: the file itself, unchanged, is the same bulletin.
    const platform::FileFacts& then = contents.run.bulletin;
    *same =
        facts.same_file(then) && facts.size == then.size && facts.modified_ns == then.modified_ns;
    return Status::Ok();
  }
  const JournalBatch& batch = contents.batch;
  if (batch.bulletin_read == kJournalUnread || facts.size < batch.bulletin_read) {
    return Status::Ok();
  }
  // Its whole text was read: a longer one has lines it never saw.
  if (batch.next_place == kJournalAllFiled && facts.size != batch.bulletin_read) {
    return Status::Ok();
  }
  BulletinPrefix prefix;
  *same = prefix.take(bulletin, batch.bulletin_read) && prefix.size() == batch.bulletin_read &&
          prefix.crc() == batch.bulletin_crc;
  return Status::Ok();
}

Status repair_stopped_run(platform::Board& board, platform::File& bulletin, std::ostream& err,
                          RunObserver* observer, StoppedRun* stopped) {
  *stopped = StoppedRun();
  JournalFinding finding;
  ORBNOTE_RETURN_IF_ERROR(examine_journal(board, &finding));
  if (finding.kind == JournalFinding::Kind::kNone) return Status::Ok();
  const bool done = board.changes_files();
  const std::string journal = board.dir().path(kJournalName);
  if (finding.kind == JournalFinding::Kind::kUntrusted) {
    err << "orbnote: " << journal << ' ' << escaped(finding.problem)
        << (done ? ": no file touched\n" : ": no file would be touched\n");
    err.flush();
    return Status::Ok();
  }
  if (finding.kind == JournalFinding::Kind::kDamaged) {
    err << "orbnote: " << journal << ' ' << escaped(finding.problem)
        << (done ? ": no document touched, the journal deleted\n"
                 : ": no document would be touched, the journal deleted\n");
    err.flush();
    return board.remove_journal();
  }
  // Made, but it never said whose run it was: nothing was filed.
  if (finding.cut_short) return board.remove_journal();
  const JournalContents& contents = finding.contents;
  bool same = false;
  ORBNOTE_RETURN_IF_ERROR(same_bulletin(contents, bulletin, &same));
  // A stop that comes during the repair waits for its report: the journal
  // stays until the lines are out, and the next run repairs from it again.
  platform::StopRequestsHeld held;
  for (const std::string& left : finding.left) {
    err << "orbnote: " << escaped(left)
        << (done ? ": left as it is\n" : ": would be left as it is\n");
  }
  for (const JournalCut& cut : finding.cuts) {
    // The file examined, as it was: the repair cuts no other.
    platform::File document;
    ORBNOTE_RETURN_IF_ERROR(open_examined(board, cut, &document));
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
  const JournalPlace filed_before = finding.filed_before;
  const platform::FileFacts& new_database = contents.batch.new_database;
  if (same) {
    err << "orbnote: " << describe_resume(contents.run, filed_before, done) << '\n';
    err.flush();
    stopped->found = true;
    stopped->stamp = contents.run.stamp;
    stopped->filed_before = filed_before;
    stopped->filed = std::move(finding.filed);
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
