// Document files: each object's documentation, appended to "NNNNN.SAT" as a
// stamped copy of every block a bulletin carries for it. Nothing is ever
// removed from a document, except a Ctrl-Z that ends it (a DOS text reader
// would stop there and never see the new blocks), and a document holds whole
// blocks only: one that cannot be written completely is cut away again; the
// polite stop requests wait while a block is written or cut back; and the
// journal tells the next run how to cut away a block that a run stopped
// otherwise (a kill, a power cut) left unfinished.
//
// Blocks go out in batches: a batch's blocks are read ahead (parked, up to
// kBatchBytes or kBatchBlocks), the journal's record of the batch reaches
// the disk, then the blocks go to their documents in bulletin order, each
// announced on the console as it does. From the second batch on, the
// blocks before go to the disk before the next record does. At most one
// document is open at a time.
#ifndef ORBNOTE_DOCUMENTS_DOCUMENT_H_
#define ORBNOTE_DOCUMENTS_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_observer.h"
#include "common/run_stamp.h"
#include "common/status.h"
#include "documents/journal_repair.h"
#include "documents/journal_writer.h"
#include "documents/parked_bytes.h"
#include "platform/board.h"
#include "platform/dos_text.h"
#include "platform/file.h"

namespace orbnote {

// The first six characters of a line are its prefix, which no document
// gets: the object number and its colon, or the colon and spaces of a
// continuation line.
inline constexpr size_t kLinePrefixLength = 6;

// A batch ends at the first block that starts once this many bytes of
// blocks, or this many blocks, are read ahead.
inline constexpr uint64_t kBatchBytes = 4 * 1024 * 1024;
inline constexpr size_t kBatchBlocks = 16384;

// The characters of a source line from the seventh on: the part of a line
// that a document receives. Empty for a line of six characters or fewer.
inline std::string_view line_tail(std::string_view line) {
  return line.size() > kLinePrefixLength ? line.substr(kLinePrefixLength) : std::string_view();
}

class DocumentWriter final {
 public:
  // `run` is the journal's: the board, the bulletin and the stamp the
  // blocks carry. `observer`, when given, hears of every block as it goes
  // to its document.
  DocumentWriter(platform::Board& board, const JournalRun& run, std::ostream& out,
                 RunObserver* observer = nullptr);

  // Finishes the stopped run of this bulletin that `stopped` describes: the
  // blocks it filed are announced but not written again, and its journal
  // goes on, and goes when this run's does.
  void resume(const StoppedRun& stopped);
  // The bulletin the scan reads, which the journal's records read again at
  // offsets to say by a checksum which bytes the run had read: a run after
  // a stop finishes this one only for the same bytes.
  void read_bulletin_from(platform::File* bulletin) { bulletin_ = bulletin; }
  // The scan's reader of that bulletin, which counts the bytes it passes in
  // the checksum (from the first block on), so that they need not be read
  // again: every start_document() comes right after the reader handed out
  // the line it names, and close_document() after the reader's last line.
  void read_lines_from(platform::DosTextReader* reader) { reader_ = reader; }

  // Starts the object's block at bulletin line `file_line` (the file's
  // line, counted by line feeds; `line_number` is the run's count, for the
  // console). The block is announced, and its document opened (created),
  // when its batch goes out: when it cannot be opened, the error lines
  // follow the announcement. The first time a run writes to a document
  // that ends with a Ctrl-Z, the Ctrl-Z is cut off, so the block follows the
  // text. A block that a stopped run of the bulletin filed is only
  // announced.
  Status start_document(int32_t object_number, int64_t line_number, int64_t file_line);
  // Adds the tail of `line` (as the reader delivers it: a line feed can
  // only be its last byte) to the current block, with DOS line ends. Adds
  // nothing when no block has started in this run. Inline: it runs for
  // every line, and the usual one goes to memory with no Status to carry.
  Status append_tail(std::string_view line) {
    if (!in_block_) return Status::Ok();
    ++block_lines_;
    const std::string_view tail = line_tail(line);
    if (parked_.try_append_dos_line(tail)) return Status::Ok();
    return parked_.append_dos_text(tail);
  }
  // The scan has ended: every block goes to its document.
  Status close_document();
  // The scan stopped in the middle of a block (a read error): the blocks
  // before it go to their documents, and it is announced, not written.
  Status abandon_document();
  // Notes in the journal, before the new database takes its name, which
  // file it is, so that a run after a stop knows whether the rotation was
  // done.
  Status database_written(const platform::FileFacts& new_database) {
    return journal_.database_written(new_database);
  }
  // Whether the run has a journal to tell of the new database.
  bool journal_open() const { return journal_.is_open(); }
  // Makes every document this run appended to durable, with the journal
  // and the directory entries of the documents it created. Sets
  // `*file_system_synced`, when given, when it did so with one sync of the
  // board's file system (more than kDocumentsSyncedEach documents), which
  // also made every other file written there durable; a document on
  // another file system (through a link) gets a sync of its own.
  Status sync_documents(bool* file_system_synced = nullptr);
  // The most documents synced one by one (together) at a sync point; more
  // are synced with the whole file system where it has a sync of its own,
  // which costs less for that many on a quiet disk (doc/performance.md).
  static constexpr size_t kDocumentsSyncedEach = 256;
  // Deletes the journal once the documents hold whole blocks only; keeps it
  // while one may hold part of a block (a cut back that failed), for the
  // next run to repair.
  Status end_journal();

 private:
  // A block or an announcement of the batch, in bulletin order: the
  // blocks are batch_.blocks, in the same order.
  struct Entry {
    int64_t line_number = 0;  // the run's count, for the console
    int32_t object_number = 0;
    int32_t lines = kAnnouncedOnly;  // the bulletin lines copied into it (at most INT32_MAX)
  };
  static constexpr int32_t kAnnouncedOnly = -1;

  // Ends the current block: its length and its line count are known.
  void end_block();
  // The place after the batch's last block, or after its start when it has
  // none.
  JournalPlace place_after_batch() const;
  // The batch's document entry for `object_number`, added when new.
  uint32_t document_of(int32_t object_number);
  // The batch goes out: its record, then its blocks. `next` is where the
  // next block may start.
  // `reader_at_next`: the reader has just handed out the line of `next`
  // (or its last line, for kJournalAllFiled).
  Status write_batch(JournalPlace next, bool reader_at_next);
  // Fills in the record's CRC of each piece of each block, and the bytes of
  // the bulletin read up to `next`.
  Status fill_checks(JournalPlace next, bool reader_at_next);
  // Learns each document's facts before the batch: its identity, its
  // length and whether a Ctrl-Z ends it.
  Status learn_documents();
  // Makes the documents written since the last sync durable (before the
  // next record, and before exit 0), with the names of those it created:
  // together, with one sync of each, so that the run waits for what it
  // wrote and not for what other processes left to write back; past
  // kDocumentsSyncedEach documents, with one sync of the board's file
  // system where there is one, `*whole_file_system` then true.
  Status sync_written(bool* whole_file_system);
  // Writes `block`, whose entry is `entry`, whose document is named
  // `name` and which starts at `offset` of the parked bytes.
  Status write_block(const Entry& entry, const JournalBlock& block, uint64_t offset,
                     const std::string& name);
  // Writes the block's bytes after the document's first `start` bytes
  // (cutting off the Ctrl-Z there first when `cut_end_of_text`); cuts them
  // away when that fails.
  Status copy_block(const std::string& name, const JournalBlock& block, uint64_t offset,
                    uint64_t start, bool cut_end_of_text);
  // Opens the documents of the objects `numbers` and syncs them together.
  Status sync_each(const std::vector<int32_t>& numbers);

  platform::Board& board_;
  std::ostream& out_;
  RunObserver* observer_;
  std::string stamp_text_;
  platform::File* bulletin_ = nullptr;         // read again for the records' checksum
  BulletinPrefix bulletin_read_;               // what of it the records count
  bool bulletin_readable_ = true;              // false once it could not be read again (a pipe)
  platform::DosTextReader* reader_ = nullptr;  // the scan's, of the bulletin
  bool reader_asked_ = false;                  // asked to keep its checksum
  JournalPlace last_place_{0, 0};              // the newest block's
  uint64_t board_device_ = 0;
  ParkedBytes parked_;
  platform::File file_;        // the document being written
  bool in_block_ = false;      // a block is being read
  int64_t block_lines_ = 0;    // its lines so far
  uint64_t block_start_ = 0;   // where it starts in the parked bytes
  JournalPlace batch_start_;   // every block before this place is filed
  std::deque<Entry> entries_;  // the batch's, in bulletin order
  JournalBatch batch_;         // its record
  // The batch's documents by object number: open addressing, each slot
  // an index into batch_.documents plus one (0: free), at most half full.
  std::vector<uint32_t> document_slots_ = std::vector<uint32_t>(1024);
  std::vector<bool> document_written_;    // each batch document got a block
  std::vector<JournalPlace> filed_;       // blocks a stopped run filed after filed_before_
  size_t next_filed_ = 0;                 // the first of them not yet passed
  JournalPlace filed_before_{0, 0};       // blocks before this place a stopped run filed
  platform::FileFacts stopped_database_;  // a stopped run's new database, carried on
  bool records_follow_sync_ = false;      // a record must wait for the blocks before it
  bool cut_failed_ = false;               // a document may hold part of a block
  std::vector<bool> opened_;              // by object number: documents this run wrote to
  std::vector<bool> linked_;              // by object number: written through a symbolic link
  std::vector<int32_t> elsewhere_;        // those on another file system than the board
  std::vector<int32_t> unsynced_;         // documents written since the last sync, by object number
  bool created_unsynced_ = false;         // some of them are new: the directory's sync too
  BlockJournal journal_;
};

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_DOCUMENT_H_
