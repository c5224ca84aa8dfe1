// The run's journal, ORBNOTE.JNL in the board directory: which run of which
// bulletin on which board is filing, and for each batch of its blocks which
// documents it appends to, how long they were before and how long each
// block is. The run after one that was stopped (a kill, a power cut) cuts
// away what the stopped run left unfinished and, for the same bulletin,
// files only what the stopped run did not, so that the board ends as one
// uninterrupted run would leave it.
//
// A batch's record reaches the disk before the first byte of its blocks,
// and a run writes its next batch's record only once the blocks before are
// on the disk: whatever a power cut keeps of the documents, the newest
// whole record says where every block that may be there begins and ends.
//
// The file is the run part, then records, appended; little-endian. The
// run part, written once when the journal is made:
//
//   offset  width  field
//        0      4  tag "OJN3"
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
// Each record:
//
//        0      4  tag: "OJNB", a batch, or "OJND", the new database
//        4      4  the length M of its body
//        8      M  the body
//      8+M      4  CRC-32 (IEEE) of the record's bytes before it
//
// A batch's body:
//
//        0      8  line L: every block that starts before it is filed
//        8      8  the line the next block after the batch starts on at the
//                  earliest; all ones when no block comes after it
//       16      8  the new database's device, once it is known (else 0)
//       24      8  the new database's file number (else 0)
//       32      4  F, the count of blocks at or after line L filed before the batch
//       36      4  D, the count of documents
//       40      4  B, the count of the batch's blocks
//       44      4  zero
//       48     8F  the lines those F blocks start on, rising
//        .    40D  the documents, 40 bytes each:
//                    0  12  name, ASCII, NUL-padded ("13001.SAT")
//                   12   1  flags: bit 0, a Ctrl-Z ended it, which the run takes
//                           off before its first block (not counted in its
//                           length); bit 1, there was no such file when the
//                           batch began
//                   13   3  zero
//                   16   8  its device (0 when there was none)
//                   24   8  its file number (0 when there was none)
//                   32   8  its length before the batch
//        .    20B  the blocks in bulletin order, 20 bytes each:
//                    0   8  the bulletin line it starts on (counted by line
//                           feeds, from 1), rising
//                    8   8  its length in the document, stamp line included
//                   16   4  the document it goes to (an index into the documents)
//
// The new database's body: its device (8) and file number (8).
//
// The newest record that is whole counts: one cut short by a power cut is
// no record. Nothing in a journal read back is trusted before it is checked.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_observer.h"
#include "common/run_stamp.h"
#include "common/status.h"
#include "platform/board.h"
#include "platform/file.h"

namespace orbnote {

inline constexpr std::string_view kJournalRunTag = "OJN3";
inline constexpr size_t kJournalTagSize = 4;
inline constexpr size_t kJournalBoardDeviceOffset = 4;
inline constexpr size_t kJournalBoardFileNumberOffset = 12;
inline constexpr size_t kJournalBulletinDeviceOffset = 20;
inline constexpr size_t kJournalBulletinFileNumberOffset = 28;
inline constexpr size_t kJournalBulletinSizeOffset = 36;
inline constexpr size_t kJournalBulletinModifiedOffset = 44;
inline constexpr size_t kJournalStampOffset = 52;
inline constexpr size_t kJournalBulletinNameLengthOffset = 60;
inline constexpr size_t kJournalBulletinNameOffset = 64;
inline constexpr size_t kJournalCrcSize = 4;
inline constexpr size_t kJournalNameLimit = 1024;

inline constexpr std::string_view kJournalBatchTag = "OJNB";
inline constexpr std::string_view kJournalDatabaseTag = "OJND";
inline constexpr size_t kJournalRecordLengthOffset = 4;
inline constexpr size_t kJournalRecordBodyOffset = 8;

inline constexpr size_t kJournalFiledBeforeOffset = 0;
inline constexpr size_t kJournalNextLineOffset = 8;
inline constexpr size_t kJournalDatabaseDeviceOffset = 16;
inline constexpr size_t kJournalDatabaseFileNumberOffset = 24;
inline constexpr size_t kJournalFiledCountOffset = 32;
inline constexpr size_t kJournalDocumentCountOffset = 36;
inline constexpr size_t kJournalBlockCountOffset = 40;
inline constexpr size_t kJournalBatchFixedSize = 48;
inline constexpr size_t kJournalFiledLineSize = 8;

inline constexpr size_t kJournalDocumentNameSize = 12;
inline constexpr size_t kJournalDocumentFlagsOffset = 12;
inline constexpr size_t kJournalDocumentDeviceOffset = 16;
inline constexpr size_t kJournalDocumentFileNumberOffset = 24;
inline constexpr size_t kJournalDocumentBeforeOffset = 32;
inline constexpr size_t kJournalDocumentSize = 40;
inline constexpr uint8_t kJournalEndOfTextCut = 0x01;
inline constexpr uint8_t kJournalAbsent = 0x02;

inline constexpr size_t kJournalBlockLineOffset = 0;
inline constexpr size_t kJournalBlockLengthOffset = 8;
inline constexpr size_t kJournalBlockDocumentOffset = 16;
inline constexpr size_t kJournalBlockSize = 20;

inline constexpr size_t kJournalDatabaseBodySize = 16;
inline constexpr int64_t kJournalAllFiled = INT64_MAX;
// The most a run puts in one record, and so the most a reader takes.
inline constexpr size_t kJournalRecordLimit = 16 * 1024 * 1024;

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

// A document a batch appends to.
struct JournalDocument {
  int32_t number = 0;            // its object number: named document_file_name(number)
  bool end_of_text_cut = false;  // a Ctrl-Z ended it: taken off before the batch's first block
  bool absent = false;           // no such file when the batch began
  platform::FileIdentity file;   // its device and file number
  uint64_t length_before = 0;    // when the batch began, a Ctrl-Z that ends it not counted

  std::string name() const;  // "13001.SAT"
};

// One block of a batch.
struct JournalBlock {
  int64_t line = 0;
  uint64_t length = 0;    // stamp line included
  uint32_t document = 0;  // index into JournalBatch::documents
};

// What one batch's record says. Its documents and blocks grow in pieces
// (a deque): a batch of thousands never holds two copies of them at once.
struct JournalBatch {
  int64_t filed_before = 1;              // every block before this line is filed
  int64_t next_line = kJournalAllFiled;  // where the next block after the batch may start
  platform::FileFacts new_database;      // its device and file number, once known
  std::vector<int64_t> filed_lines;      // blocks at or after filed_before filed before it
  std::deque<JournalDocument> documents;
  std::deque<JournalBlock> blocks;
};

// Whether `name` is a document name of a board: one to five digits without
// a leading zero, of a number above 0, then ".SAT" (what document_file_name
// gives).
bool is_document_name(std::string_view name);

// Where a coded record goes, piece by piece, in order.
using JournalSink = std::function<Status(const uint8_t* data, size_t size)>;

// The one coder of each part: appended to `out`. A batch's record, which
// can be large, goes to `sink` in pieces of at most kJournalPieceSize bytes,
// after `prefix` (the run part of a new journal) in its first piece.
void encode_journal_run(const JournalRun& run, std::string* out);
Status encode_journal_batch(const JournalBatch& batch, std::string_view prefix,
                            const JournalSink& sink);
void encode_journal_batch(const JournalBatch& batch, std::string* out);
void encode_journal_database(const platform::FileFacts& new_database, std::string* out);
inline constexpr size_t kJournalPieceSize = 16 * 1024;

// What a journal file holds.
struct JournalContents {
  JournalRun run;
  bool has_batch = false;   // a whole batch record: else its run filed nothing
  JournalBatch batch;       // the newest, its new database the newest told
  uint64_t whole_size = 0;  // the bytes up to the end of the last whole record
};
// Decodes a journal file. An IoError says what is wrong with its run part
// (too short, another tag, a checksum that does not match) or with a
// whole record (a name that is no document name, lines out of order); a
// last record cut short ends the records.
Status decode_journal(const uint8_t* data, size_t size, JournalContents* contents);

// The stamp line a block of the run starts with, in the document's DOS
// form ("\r\n3/15/1995 - 9:5:7\r\n").
std::string stamp_line_on_disk(const RunStamp& stamp);

// What the repair does to one document.
struct JournalCut {
  std::string document;
  platform::FileFacts file;           // the file examined: the repair opens no other
  uint64_t length = 0;                // its length now
  uint64_t cut_to = 0;                // where its last whole block ends
  bool put_back_end_of_text = false;  // and the Ctrl-Z the run took off goes back after it

  // The bytes the cut removes.
  uint64_t removed_bytes() const { return length - cut_to; }
};

// What the next run does about the journal it finds on a board.
struct JournalFinding {
  enum class Kind {
    kNone,          // no journal
    kCutBack,       // documents hold part of the run's blocks: cut them back
    kNothingToCut,  // every block of it is whole or never began
    kDamaged,       // not to be trusted: no document is touched
  };
  Kind kind = Kind::kNone;
  JournalContents contents;
  std::vector<JournalCut> cuts;      // kCutBack: in the batch's order of documents
  int64_t filed_before = 1;          // the first line whose block wants filing
  std::vector<int64_t> filed_lines;  // blocks after it that are filed
  std::string problem;               // kDamaged: why, one phrase
};

// Reads the board's journal and the documents it names, changing nothing.
// Fails when they cannot be read: the journal is not a regular file, or a
// document cannot be opened or read for a reason other than its absence or
// its type.
Status examine_journal(platform::Board& board, JournalFinding* finding);

// What the repair does to one document, in one phrase: "13001.SAT: removed
// 65,536 bytes of a block that a stopped run left" once `done`, else
// "13001.SAT: would remove ...".
std::string describe_cut_back(const JournalCut& cut, bool done);

// What a run learns from the journal of a stopped run of its own bulletin.
struct StoppedRun {
  bool found = false;                // the journal is this bulletin's: the run finishes it
  RunStamp stamp;                    // the stopped run's, which the remaining blocks carry
  int64_t filed_before = 1;          // blocks starting before this line are filed
  std::vector<int64_t> filed_lines;  // and the blocks starting on these lines, rising
  platform::FileFacts new_database;  // the stopped run's new database, once written
  uint64_t journal_size = 0;         // where the journal's next record goes
  std::vector<int32_t> documents;    // those its last batch wrote to, by object number
};

// Before a run's first document: repairs what the journal a stopped run left
// says and says so on `err`, a line for each document cut. A journal of
// `run`'s bulletin stays (the run finishes the stopped one: `*stopped` says
// how far it got); any other goes, once the part blocks are cut back. A
// damaged journal, or one of another board, document or run, touches no
// document. Fails when a document cannot be read, cut back or synced, or the
// journal cannot be read or deleted; the journal then stays.
Status repair_stopped_run(platform::Board& board, const JournalRun& run, std::ostream& err,
                          RunObserver* observer, StoppedRun* stopped);

// A run's journal as it writes it: made with its first batch, each batch's
// record durable before that batch's first byte, deleted when the run's
// documents and database are whole.
class BlockJournal {
 public:
  BlockJournal(platform::Board& board, JournalRun run) : board_(board), run_(std::move(run)) {}

  // Appends the record of `batch` and makes it durable (the journal is made
  // first, with the run part, when there is none).
  Status write_batch(const JournalBatch& batch);
  // Appends the new database's identity, before it takes its name; made
  // durable with the documents.
  Status database_written(const platform::FileFacts& new_database);
  // Whether this run made or took over a journal.
  bool is_open() const { return file_.is_open() || taken_over_; }
  // Makes the journal file's bytes durable (not its directory entry).
  Status sync();
  // Deletes the journal, when this run made one or found one to finish.
  Status remove();
  // A journal that a stopped run of this bulletin left, whole up to
  // `size` bytes: the run appends its records there and deletes it when
  // it ends well.
  void take_over(uint64_t size) {
    taken_over_ = true;
    size_ = size;
  }

 private:
  // Appends `size` coded bytes at size_.
  Status append(const char* data, size_t size);

  platform::Board& board_;
  JournalRun run_;
  platform::File file_;
  bool taken_over_ = false;
  uint64_t size_ = 0;  // the journal's bytes so far: where the next record goes
  std::string coded_;  // the run part or a small record being written
};

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_H_
