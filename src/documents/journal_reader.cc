#include "documents/journal_reader.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "common/board_files.h"
#include "common/format.h"

namespace orbnote {
namespace {

constexpr char kEndOfText = '\x1a';
// The longest journal a reader takes in: far more than a run writes for the
// largest bulletin it files in one go.
constexpr uint64_t kJournalFileLimit = 256 * 1024 * 1024;

Status damaged(JournalFinding* finding, std::string problem) {
  finding->kind = JournalFinding::Kind::kDamaged;
  finding->problem = std::move(problem);
  finding->cuts.clear();
  return Status::Ok();
}

// Reads at most `size` bytes at `offset`, as many as there are.
Status read_fully(platform::File& file, uint64_t offset, char* out, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    size_t n = 0;
    ORBNOTE_RETURN_IF_ERROR(file.read_at(offset + *got, out + *got, size - *got, &n));
    if (n == 0) break;
    *got += n;
  }
  return Status::Ok();
}

// Works out what a batch's document `index` holds now: how many of its
// blocks are whole and, in `*cut`, where a part block after them is cut
// off. Leaves `*cut` empty (no document) when nothing is to be done.
Status examine_document(platform::Board& board, const JournalFinding& finding, size_t index,
                        const std::string& stamp, uint64_t* whole, JournalCut* cut,
                        std::string* problem) {
  const JournalBatch& batch = finding.contents.batch;
  const JournalDocument& document = batch.documents[index];
  const std::string name = document.name();
  *whole = 0;
  *cut = JournalCut();
  platform::File file;
  bool symbolic_link = false;
  Status status = board.open_repair(name, &file, &symbolic_link);
  if (symbolic_link) {
    *problem = "names " + name + ", which is a symbolic link";
    return Status::Ok();
  }
  if (status.is_not_found()) {
    // A new document that never reached the disk holds nothing to cut.
    if (!document.absent && document.length_before != 0) {
      *problem = "names " + name + ", not on the board";
    }
    return Status::Ok();
  }
  if (status.is_not_regular()) {
    *problem = "names " + name + ", not a regular file";
    return Status::Ok();
  }
  // Neither read nor cut: the run stops and the journal stays.
  ORBNOTE_RETURN_IF_ERROR(status);
  platform::FileFacts facts;
  ORBNOTE_RETURN_IF_ERROR(file.facts(&facts));
  if (!document.absent && !document.file.same_file(facts)) {
    *problem = "names " + name + ", but that is another file than its run wrote";
    return Status::Ok();
  }
  const uint64_t before = document.length_before;
  const uint64_t length = facts.size;
  if (length < before) {
    *problem = "says " + name + " had " + grouped(before) +
               " bytes before its block, but it holds " + grouped(length);
    return Status::Ok();
  }
  char last = 0;
  size_t got = 0;
  if (document.end_of_text_cut && length == before + 1) {
    ORBNOTE_RETURN_IF_ERROR(read_fully(file, before, &last, 1, &got));
    // The Ctrl-Z the run meant to take off is still there: nothing began.
    if (got == 1 && last == kEndOfText) return Status::Ok();
  }
  // The whole blocks are those the document holds to their end.
  uint64_t end = before;
  for (const JournalBlock& block : batch.blocks) {
    if (block.document != index) continue;
    if (end + block.length > length) break;
    end += block.length;
    ++*whole;
  }
  const bool put_back = document.end_of_text_cut && *whole == 0;
  if (length == end && !put_back) return Status::Ok();
  // Only the stopped run's own bytes go: what follows the last whole block
  // begins as its stamp line does.
  const size_t look = static_cast<size_t>(std::min<uint64_t>(length - end, stamp.size()));
  std::string found(look, '\0');
  ORBNOTE_RETURN_IF_ERROR(read_fully(file, end, found.data(), look, &got));
  if (got != look || stamp.compare(0, look, found) != 0) {
    *problem = "says " + name + " holds a block of its run after " + grouped(end) +
               " bytes, but it does not";
    return Status::Ok();
  }
  cut->document = name;
  cut->file = facts;
  cut->length = length;
  cut->cut_to = end;
  cut->put_back_end_of_text = put_back;
  return Status::Ok();
}

// The lines of `a` and `b` (each rising) from `from` on, rising.
std::vector<int64_t> merged_from(const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                                 int64_t from) {
  std::vector<int64_t> lines;
  std::merge(std::lower_bound(a.begin(), a.end(), from), a.end(),
             std::lower_bound(b.begin(), b.end(), from), b.end(), std::back_inserter(lines));
  return lines;
}

}  // namespace

Status examine_journal(platform::Board& board, JournalFinding* finding) {
  *finding = JournalFinding();
  // Most runs find none: asked without an open.
  if (!platform::name_exists(board.dir().path(kJournalName))) return Status::Ok();
  platform::File journal;
  bool symbolic_link = false;
  Status status = board.open_regular(kJournalName, &journal, &symbolic_link);
  if (symbolic_link) return damaged(finding, "is a symbolic link");
  if (status.is_not_found()) return Status::Ok();
  ORBNOTE_RETURN_IF_ERROR(status);
  uint64_t journal_size = 0;
  ORBNOTE_RETURN_IF_ERROR(journal.size(&journal_size));
  if (journal_size > kJournalFileLimit) {
    return damaged(finding, "holds " + grouped(journal_size) + " bytes, more than a run writes");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(journal_size));
  size_t size = 0;
  ORBNOTE_RETURN_IF_ERROR(
      read_fully(journal, 0, reinterpret_cast<char*>(bytes.data()), bytes.size(), &size));
  (void)journal.close();
  JournalContents& contents = finding->contents;
  status = decode_journal(bytes.data(), size, &contents);
  if (!status.ok()) return damaged(finding, status.message());
  bytes = std::vector<uint8_t>();

  platform::FileFacts here;
  ORBNOTE_RETURN_IF_ERROR(board.facts(&here));
  if (!here.same_file(contents.run.board)) {
    return damaged(finding, "belongs to another board directory");
  }
  finding->kind = JournalFinding::Kind::kNothingToCut;
  // Made, but its first batch never reached the disk: nothing was filed.
  if (!contents.has_batch) return Status::Ok();
  const JournalBatch& batch = contents.batch;
  const std::string stamp = stamp_line_on_disk(contents.run.stamp);
  std::vector<uint64_t> whole(batch.documents.size(), 0);
  for (size_t i = 0; i < batch.documents.size(); ++i) {
    JournalCut cut;
    std::string problem;
    ORBNOTE_RETURN_IF_ERROR(examine_document(board, *finding, i, stamp, &whole[i], &cut, &problem));
    if (!problem.empty()) return damaged(finding, problem);
    if (!cut.document.empty()) finding->cuts.push_back(std::move(cut));
  }
  if (!finding->cuts.empty()) finding->kind = JournalFinding::Kind::kCutBack;
  // A document's whole blocks are its first ones: the first block of the
  // batch that is not whole is where the filing goes on; the whole ones
  // after it are filed already.
  std::vector<uint64_t> seen(batch.documents.size(), 0);
  std::vector<int64_t> whole_lines;
  finding->filed_before = batch.next_line;
  for (const JournalBlock& block : batch.blocks) {
    if (seen[block.document]++ < whole[block.document]) {
      whole_lines.push_back(block.line);
    } else if (finding->filed_before == batch.next_line) {
      finding->filed_before = block.line;
    }
  }
  finding->filed_lines = merged_from(batch.filed_lines, whole_lines, finding->filed_before);
  return Status::Ok();
}

std::string describe_cut_back(const JournalCut& cut, bool done) {
  std::string text = cut.document + ": ";
  const uint64_t removed = cut.removed_bytes();
  if (removed == 0) {
    // The block never got a byte; only its Ctrl-Z was taken off.
    text += done ? "put back" : "would put back";
    text += " the Ctrl-Z that a stopped run took off";
    return text;
  }
  text += done ? "removed " : "would remove ";
  text += grouped(removed);
  text += removed == 1 ? " byte" : " bytes";
  text += " of a block that a stopped run left";
  return text;
}

}  // namespace orbnote
