// What a journal holds, as values, and the one encoder and decoder of each
// of its parts (the bytes are in journal_format.h).
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_CODING_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_CODING_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_stamp.h"
#include "common/status.h"
#include "documents/journal_format.h"
#include "platform/file.h"

namespace orbnote {

// Where a block starts in the bulletin: its line, counted by line feeds
// from 1, and which of the blocks that start on that line it is, from 0 (a
// line too long for one block starts several).
struct JournalPlace {
  int64_t line = 1;
  uint32_t part = 0;

  friend bool operator==(const JournalPlace& a, const JournalPlace& b) {
    return a.line == b.line && a.part == b.part;
  }
  friend bool operator!=(const JournalPlace& a, const JournalPlace& b) { return !(a == b); }
  friend bool operator<(const JournalPlace& a, const JournalPlace& b) {
    return a.line != b.line ? a.line < b.line : a.part < b.part;
  }
  friend bool operator<=(const JournalPlace& a, const JournalPlace& b) { return !(b < a); }
};
// The end of the bulletin: no block starts there.
inline constexpr JournalPlace kJournalAllFiled{INT64_MAX, UINT32_MAX};

// The run a journal belongs to.
struct JournalRun {
  platform::FileFacts board;     // the board directory
  uint64_t file_system = 0;      // the board's file system's identity (0: none given)
  platform::FileFacts bulletin;  // device, file number, length, modification
  std::string bulletin_name;     // as given on the command line, at most kJournalNameLimit bytes
  RunStamp stamp;
};

// A document a batch appends to.
struct JournalDocument {
  int32_t number = 0;            // its object number: named document_file_name(number)
  bool end_of_text_cut = false;  // a Ctrl-Z ended it: taken off before the batch's first block
  bool absent = false;           // no such file when the batch began
  platform::FileIdentity file;   // its device and file number
  uint64_t length_before = 0;    // when the batch began, a Ctrl-Z that ends it not counted
  bool through_link = false;     // its name is a symbolic link, which the run followed

  std::string name() const;  // "13001.SAT"
};

// One block of a batch.
struct JournalBlock {
  JournalPlace place;
  uint64_t length = 0;    // stamp line included
  uint32_t document = 0;  // index into JournalBatch::documents
};

// The pieces of a block that starts at `start` of its document and is
// `length` bytes long: each ends at a multiple of kJournalPieceAlign inside
// the block, or at its end.
uint64_t journal_piece_count(uint64_t start, uint64_t length);
// Where the piece that begins at `at` ends, in a block that ends at `end`.
inline uint64_t journal_piece_end(uint64_t at, uint64_t end) {
  const uint64_t next = (at / kJournalPieceAlign + 1) * kJournalPieceAlign;
  return next < end ? next : end;
}

// What one batch's record says. Its documents, blocks and piece CRCs grow
// in pieces (a deque): a batch of thousands never holds two copies of them
// at once.
struct JournalBatch {
  JournalPlace filed_before;                   // every block before this place is filed
  JournalPlace next_place = kJournalAllFiled;  // where the next block after the batch may start
  platform::FileFacts new_database;            // its device and file number, once known
  uint64_t bulletin_read = kJournalUnread;     // the bulletin's bytes read, as the format says
  uint32_t bulletin_crc = 0;                   // their CRC-32
  std::vector<JournalPlace> filed;             // blocks at or after filed_before filed before it
  std::deque<JournalDocument> documents;
  std::deque<JournalBlock> blocks;
  std::deque<uint32_t> piece_crcs;  // each block's pieces', in the order of the blocks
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

// What a journal file holds.
struct JournalContents {
  JournalRun run;
  bool has_batch = false;   // a whole batch record: else its run filed nothing
  JournalBatch batch;       // the newest, its new database the newest told
  uint64_t whole_size = 0;  // the bytes up to the end of the last whole record
};
// Reads at most `size` bytes of a journal at `offset`, as many as there are.
using JournalSource =
    std::function<Status(uint64_t offset, uint8_t* out, size_t size, size_t* got)>;
// Decodes a journal of `size` bytes, record by record: it holds one record
// at a time, however long the journal. An IoError says what is wrong with
// its run part (another tag, a checksum that does not match) or with a
// record (a name that is no document name, places out of order, a
// checksum that fails with records after it); a last record cut short
// ends the records. A journal too short for its run part is one whose
// first record never reached the disk: `*cut_short` says so, and it holds
// nothing.
Status decode_journal(const JournalSource& source, uint64_t size, JournalContents* contents,
                      bool* cut_short);
// The same, of bytes in memory.
Status decode_journal(const uint8_t* data, size_t size, JournalContents* contents);

// The bulletin's bytes that a run has read, as a batch's record counts
// them: their number and CRC-32, taken in by reading the bulletin again at
// offsets (the file position the scan reads from never moves).
class BulletinPrefix {
 public:
  // Takes in the bytes up to the end of line `line`, its line feed
  // included, or all there are when `line` is kJournalAllFiled.line or the
  // bulletin ends first. False when the bulletin cannot be read again (a
  // pipe): what is taken in then says nothing.
  bool take_lines(platform::File& bulletin, int64_t line);
  // Takes in bytes until `size` are, or the bulletin ends.
  bool take(platform::File& bulletin, uint64_t size);
  // Takes the bulletin's first `size` bytes, up to the end of line `line`
  // (or all, for kJournalAllFiled.line), as read elsewhere (the scan's
  // reader) with the CRC-32 `crc`, when they are more than taken in so far.
  void take_read(uint64_t size, uint32_t crc, int64_t line);
  // Whether the bulletin can be read again at an offset (not a pipe).
  static bool readable_again(platform::File& bulletin);
  uint64_t size() const { return size_; }
  uint32_t crc() const { return crc_; }

 private:
  // Reads on from size_, at most `most` bytes, into buffer_; `*got` of them.
  bool read(platform::File& bulletin, uint64_t most, size_t* got);

  uint64_t size_ = 0;
  uint32_t crc_ = 0;
  int64_t line_feeds_ = 0;
  std::vector<char> buffer_;
};

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_CODING_H_
