// The run's journal, ORBNOTE.JNL in the board directory: which run of which
// bulletin on which board is filing, which document its block is being
// appended to and how long that was before, and how far the run's blocks
// are filed. The run after one that was stopped cuts away what the stopped
// run left unfinished and, for the same bulletin, files only what the
// stopped run did not, so that the board ends as one uninterrupted run
// would leave it.
//
// Two parts, little-endian. The block record, kJournalRecordSize bytes at
// offset 0, rewritten in place before each block and once it is whole:
//
//   offset  width  field
//        0      4  tag "OJN2"
//        4     12  document name, ASCII, NUL-padded ("13001.SAT")
//       16      8  the document's device
//       24      8  the document's file number on it
//       32      8  the document's length before the block
//       40      8  its length once the block is whole; 0 while unknown
//       48      8  the bulletin line the block starts on (counted by line feeds, from 1)
//       56      8  the line before which every block is filed: 0 while the
//                  block is not whole, all ones when no block comes after it
//       64      8  the new database's device, once it is written (else 0)
//       72      8  the new database's file number (else 0)
//       80      1  flags: bit 0, a trailing Ctrl-Z was taken off before the block
//       81      3  zero
//       84      4  CRC-32 (IEEE) of bytes 0 to 83
//
// The run part, written once when the journal is made, at offset
// kJournalRecordSize:
//
//        0      4  tag "OJNR"
//        4      8  the board directory's device
//       12      8  the board directory's file number
//       20      8  the bulletin's device
//       28      8  the bulletin's file number
//       36      8  the bulletin's length
//       44      8  the bulletin's last modification, nanoseconds since 1970 (signed)
//       52      2  the run stamp's year
//       54      5  its month, day, hour, minute and second, one byte each
//       59      1  zero
//       60      2  the length N of the bulletin's name as given (1 to kJournalNameLimit)
//       62      2  zero
//       64      N  the bulletin's name
//     64+N      4  CRC-32 (IEEE) of the run part's bytes before it
//
// The record's coding is a pure function of its bytes; nothing in a journal
// read back is trusted before it is checked.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common/run_observer.h"
#include "common/run_stamp.h"
#include "common/status.h"
#include "platform/board.h"
#include "platform/file.h"

namespace orbnote {

inline constexpr size_t kJournalTagOffset = 0;
inline constexpr size_t kJournalTagSize = 4;
inline constexpr size_t kJournalNameOffset = 4;
inline constexpr size_t kJournalNameSize = 12;
inline constexpr size_t kJournalDeviceOffset = 16;
inline constexpr size_t kJournalFileNumberOffset = 24;
inline constexpr size_t kJournalBeforeOffset = 32;
inline constexpr size_t kJournalAfterOffset = 40;
inline constexpr size_t kJournalBlockLineOffset = 48;
inline constexpr size_t kJournalFiledBeforeOffset = 56;
inline constexpr size_t kJournalDatabaseDeviceOffset = 64;
inline constexpr size_t kJournalDatabaseFileNumberOffset = 72;
inline constexpr size_t kJournalFlagsOffset = 80;
inline constexpr size_t kJournalCrcOffset = 84;
inline constexpr size_t kJournalRecordSize = 88;
inline constexpr std::string_view kJournalTag = "OJN2";
inline constexpr uint8_t kJournalEndOfTextCut = 0x01;
inline constexpr uint64_t kJournalLengthUnknown = 0;  // no block is whole at 0 bytes
inline constexpr int64_t kJournalAllFiled = INT64_MAX;

inline constexpr size_t kJournalRunTagSize = 4;
inline constexpr size_t kJournalBoardDeviceOffset = 4;
inline constexpr size_t kJournalBoardFileNumberOffset = 12;
inline constexpr size_t kJournalBulletinDeviceOffset = 20;
inline constexpr size_t kJournalBulletinFileNumberOffset = 28;
inline constexpr size_t kJournalBulletinSizeOffset = 36;
inline constexpr size_t kJournalBulletinModifiedOffset = 44;
inline constexpr size_t kJournalStampOffset = 52;
inline constexpr size_t kJournalBulletinNameLengthOffset = 60;
inline constexpr size_t kJournalBulletinNameOffset = 64;
inline constexpr size_t kJournalRunCrcSize = 4;
inline constexpr size_t kJournalNameLimit = 1024;
inline constexpr std::string_view kJournalRunTag = "OJNR";

// The block a run is filing, or has filed last.
struct JournalRecord {
  std::string document;               // "13001.SAT"
  platform::FileFacts document_file;  // its device and file number
  uint64_t length_before = 0;
  uint64_t length_after = kJournalLengthUnknown;
  int64_t block_line = 0;
  int64_t filed_before = 0;          // 0: the block is not whole yet
  platform::FileFacts new_database;  // its device and file number, once written
  bool end_of_text_cut = false;      // put a Ctrl-Z back after length_before
};

// The run a journal belongs to.
struct JournalRun {
  platform::FileFacts board;     // the board directory
  platform::FileFacts bulletin;  // device, file number, length, modification
  std::string bulletin_name;     // as given on the command line, at most kJournalNameLimit bytes
  RunStamp stamp;

  // Whether `other` is a run of the same bulletin file, unchanged (its
  // length and modification time), on the same board, whatever its name.
  bool same_bulletin(const JournalRun& other) const;
};

// Whether `name` is a document name of a board: one to five digits without
// a leading zero, of a number above 0, then ".SAT" (what document_file_name
// gives).
bool is_document_name(std::string_view name);

// The one coder of the record: `record` (whose document is a document
// name) into `out`.
void encode_journal_record(const JournalRecord& record, uint8_t out[kJournalRecordSize]);
// The run part, appended to `out`.
void encode_journal_run(const JournalRun& run, std::string* out);
// Decodes a whole journal file. An IoError says what is wrong with it: too
// short or too long, another tag, a checksum that does not match, a name
// that is no document name.
Status decode_journal(const uint8_t* data, size_t size, JournalRecord* record, JournalRun* run);

// The stamp line a block of the run starts with, in the document's DOS
// form ("\r\n3/15/1995 - 9:5:7\r\n").
std::string stamp_line_on_disk(const RunStamp& stamp);

// What the next run does about the journal it finds on a board.
struct JournalFinding {
  enum class Kind {
    kNone,          // no journal
    kCutBack,       // the document holds part of the run's block: cut it back
    kNothingToCut,  // the block never started, or it is whole
    kDamaged,       // not to be trusted: no document is touched
  };
  Kind kind = Kind::kNone;
  JournalRecord record;
  JournalRun run;
  uint64_t document_length = 0;  // the named document's length now
  std::string problem;           // kDamaged: why, one phrase
  platform::File document;       // kCutBack: the document, open for the repair

  // The bytes a cut back removes.
  uint64_t removed_bytes() const { return document_length - record.length_before; }
  // Whether the stopped run's block is whole on the board.
  bool block_whole() const;
  // The bulletin line from which the stopped run's blocks still want
  // filing (kJournalAllFiled when none do).
  int64_t filed_before() const;
};

// Reads the board's journal and the document it names, changing nothing.
// Fails when they cannot be read: the journal is not a regular file, or
// the document cannot be opened or read for a reason other than its
// absence or its type.
Status examine_journal(platform::Board& board, JournalFinding* finding);

// What the repair does, in one phrase: "13001.SAT: removed 65,536 bytes of
// a block that a stopped run left" once `done`, else "13001.SAT: would
// remove ...".
std::string describe_cut_back(const JournalFinding& finding, bool done);

// What a run learns from the journal of a stopped run of its own bulletin.
struct StoppedRun {
  bool found = false;                // the journal is this bulletin's: the run finishes it
  RunStamp stamp;                    // the stopped run's, which the remaining blocks carry
  int64_t filed_before = 0;          // blocks starting before this line are filed
  platform::FileFacts new_database;  // the stopped run's new database, once written
  JournalRecord record;              // the stopped run's last record
};

// Before a run's first document: repairs what the journal a stopped run left
// says and says so on `err` in one line. A journal of `run`'s bulletin stays
// (the run finishes the stopped one: `*stopped` says how far it got); any
// other goes, once a part block is cut back. A damaged journal, or one of
// another board, document or run, touches no document. Fails when the
// document cannot be read, cut back or synced, or the journal cannot be
// read or deleted; the journal then stays.
Status repair_stopped_run(platform::Board& board, const JournalRun& run, std::ostream& err,
                          RunObserver* observer, StoppedRun* stopped);

// A run's journal as it writes it: made at its first block, durable before
// that block's first byte, one write in place per block, deleted when the
// run's documents and database are whole.
class BlockJournal {
 public:
  BlockJournal(platform::Board& board, JournalRun run) : board_(board), run_(std::move(run)) {}

  // Records that the block of bulletin line `block_line` is about to be
  // appended to `document` (`document_file`), which holds `length_before`
  // bytes (its Ctrl-Z already counted off when `end_of_text_cut`).
  Status begin_block(std::string_view document, const platform::FileFacts& document_file,
                     uint64_t length_before, bool end_of_text_cut, int64_t block_line);
  // Records that the last block is whole at `length_after` bytes and that
  // every block before line `filed_before` is filed, so that a run stopped
  // after it keeps it.
  Status block_whole(uint64_t length_after, int64_t filed_before);
  // Prepares that record without writing it: a stop request that comes
  // before the next block writes it (platform::set_stop_note). No system
  // call; call within the block's hold.
  void note_whole(uint64_t length_after, int64_t filed_before);
  // Writes the record that note_whole prepared, when one is waiting.
  Status write_note();
  // Records the new database's identity, before it takes its name.
  Status database_written(const platform::FileFacts& new_database);
  // Whether this run made or took over a journal.
  bool is_open() const { return file_.is_open() || taken_over_; }
  // Makes the journal file's bytes durable (not its directory entry).
  Status sync();
  // Deletes the journal, when this run made one or found one to finish.
  Status remove();
  // A journal that a stopped run of this bulletin left, its last record
  // `record`: the run takes it over and deletes it when it ends well.
  void take_over(const JournalRecord& record) {
    taken_over_ = true;
    seal(record);
  }

 private:
  // Codes `record` into bytes_, whole.
  void seal(const JournalRecord& record);
  // Give the 8-byte field at `offset`, or the name, a new value in bytes_,
  // the CRC following the change.
  void set_field(size_t offset, uint64_t value);
  void set_name(std::string_view document);
  // Writes bytes_ with its CRC.
  Status write_record();
  // Writes the run part and the first record, then syncs them.
  Status make_durable();

  platform::Board& board_;
  JournalRun run_;
  platform::File file_;
  bool taken_over_ = false;
  bool note_waiting_ = false;
  // The 8-byte fields from the document's device to the new database's
  // file number, as bytes_ holds them.
  static constexpr size_t kFields = (kJournalFlagsOffset - kJournalDeviceOffset) / 8;
  uint64_t fields_[kFields] = {};
  bool sealed_ = false;                     // bytes_ holds a record
  uint32_t crc_ = 0;                        // bytes_'s CRC, kept with each change
  uint8_t bytes_[kJournalRecordSize] = {};  // the record last coded
};

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_H_
