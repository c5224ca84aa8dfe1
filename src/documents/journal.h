// The run's journal, ORBNOTE.JNL in the board directory: which document a
// block is being appended to and how long it was before, so that the run
// after one that was stopped without a chance to cut back (SIGKILL, a crash,
// a power cut) can cut the unfinished block away.
//
// One record of kJournalRecordSize bytes at offset 0, rewritten in place
// before each block, little-endian:
//
//   offset  width  field
//        0      4  tag "OJN1"
//        4     12  document name, ASCII, NUL-padded ("13001.SAT")
//       16      8  the document's length before the block
//       24      8  its length once the block is whole; all ones while unknown
//       32      1  flags: bit 0, a trailing Ctrl-Z was taken off before the block
//       33      3  zero
//       36      4  CRC-32 (IEEE) of bytes 0 to 35
//
// The record's coding is a pure function of its bytes; nothing in a record
// read back is trusted before it is checked.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common/run_observer.h"
#include "common/status.h"
#include "platform/board.h"
#include "platform/file.h"

namespace orbnote {

inline constexpr size_t kJournalTagOffset = 0;
inline constexpr size_t kJournalTagSize = 4;
inline constexpr size_t kJournalNameOffset = 4;
inline constexpr size_t kJournalNameSize = 12;
inline constexpr size_t kJournalBeforeOffset = 16;
inline constexpr size_t kJournalAfterOffset = 24;
inline constexpr size_t kJournalFlagsOffset = 32;
inline constexpr size_t kJournalCrcOffset = 36;
inline constexpr size_t kJournalRecordSize = 40;
inline constexpr std::string_view kJournalTag = "OJN1";
inline constexpr uint8_t kJournalEndOfTextCut = 0x01;
inline constexpr uint64_t kJournalLengthUnknown = ~uint64_t{0};

struct JournalRecord {
  std::string document;  // "13001.SAT"
  uint64_t length_before = 0;
  uint64_t length_after = kJournalLengthUnknown;
  bool end_of_text_cut = false;  // put a Ctrl-Z back after length_before
};

// Whether `name` is a document name of a board: one to five digits without
// a leading zero, of a number above 0, then ".SAT" (what document_file_name
// gives).
bool is_document_name(std::string_view name);

// Codes `record` (whose document is a document name) into `out`.
void encode_journal_record(const JournalRecord& record, uint8_t out[kJournalRecordSize]);
// Decodes the `size` bytes of a journal file. An IoError says what is wrong
// with them: too short or too long, another tag, a checksum that does not
// match, a name that is no document name.
Status decode_journal_record(const uint8_t* data, size_t size, JournalRecord* record);

// What the next run does about the journal it finds on a board.
struct JournalFinding {
  enum class Kind {
    kNone,          // no journal
    kCutBack,       // the document holds part of a block: cut it back
    kNothingToCut,  // the block never started, or it is whole
    kDamaged,       // not to be trusted: no document is touched
  };
  Kind kind = Kind::kNone;
  JournalRecord record;
  uint64_t document_length = 0;  // the named document's length now
  std::string problem;           // kDamaged: why, one phrase

  // The bytes a cut back removes.
  uint64_t removed_bytes() const { return document_length - record.length_before; }
};

// Reads the board's journal and the document it names, changing nothing.
// Fails only when they cannot be read.
Status examine_journal(const platform::Board& board, JournalFinding* finding);

// What the repair does, in one phrase: "13001.SAT: removed 65,536 bytes of
// a block that a stopped run left" once `done`, else "13001.SAT: would
// remove ...".
std::string describe_cut_back(const JournalFinding& finding, bool done);

// Before a run's first document: repairs what the journal a stopped run left
// says, says so on `err` in one line, and deletes the journal. A damaged
// journal touches no document. Fails when the document cannot be cut back or
// synced, or the journal cannot be read or deleted; the journal then stays.
Status repair_stopped_block(platform::Board& board, std::ostream& err, RunObserver* observer);

// A run's journal as it writes it: opened at its first record, one write in
// place per block, deleted when the run's documents are whole.
class BlockJournal {
 public:
  explicit BlockJournal(platform::Board& board) : board_(board) {}

  // Records that a block is about to be appended to `document`, which holds
  // `length_before` bytes (its Ctrl-Z already counted off when
  // `end_of_text_cut`).
  Status begin_block(std::string_view document, uint64_t length_before, bool end_of_text_cut);
  // Records that the last block is whole at `length_after` bytes, so that a
  // run stopped after it keeps it.
  Status block_whole(uint64_t length_after);
  // Prepares that record without writing it: a stop request that comes
  // before the next block writes it (platform::set_stop_note). No system
  // call; call within the block's hold.
  void note_whole(uint64_t length_after);
  // Makes the journal's record durable.
  Status sync() { return file_.is_open() ? file_.sync() : Status::Ok(); }
  // Deletes the journal, when this run made one.
  Status remove();

 private:
  // The record last written, its block whole at `length_after`, into
  // whole_: the CRC from the record's own, one lookup per byte of the length.
  void prepare_whole(uint64_t length_after);

  platform::Board& board_;
  platform::File file_;
  uint8_t bytes_[kJournalRecordSize] = {};  // the record of the block begun last
  uint8_t whole_[kJournalRecordSize] = {};  // that record, its block whole
};

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_H_
