// Document files: each object's documentation, appended to "NNNNN.SAT" as a
// stamped copy of every block a bulletin carries for it. Nothing is ever
// removed from a document, except a Ctrl-Z that ends it (a DOS text reader
// would stop there and never see the new blocks), and a document holds whole
// blocks only: one that cannot be written completely is cut away again; the
// polite stop requests wait while a block is written or cut back; and the
// journal tells the next run how to cut away a block that a run stopped
// otherwise left unfinished. At most one document is open at a time.
#ifndef ORBNOTE_DOCUMENTS_DOCUMENT_H_
#define ORBNOTE_DOCUMENTS_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_observer.h"
#include "common/run_stamp.h"
#include "common/status.h"
#include "documents/journal.h"
#include "platform/board.h"
#include "platform/dos_text.h"
#include "platform/file.h"

namespace orbnote {

// The first six characters of a line are its prefix, which no document
// gets: the object number and its colon, or the colon and spaces of a
// continuation line.
inline constexpr size_t kLinePrefixLength = 6;

// The characters of a source line from the seventh on: the part of a line
// that a document receives. Empty for a line of six characters or fewer.
inline std::string_view line_tail(std::string_view line) {
  return line.size() > kLinePrefixLength ? line.substr(kLinePrefixLength) : std::string_view();
}

class DocumentWriter final : private platform::WriteBuffer::FirstWrite {
 public:
  // `run` is the journal's: the board, the bulletin and the stamp the
  // blocks carry. `observer`, when given, hears of every block, line and
  // close.
  DocumentWriter(platform::Board& board, const JournalRun& run, std::ostream& out,
                 RunObserver* observer = nullptr);

  // Finishes the stopped run of this bulletin that `stopped` describes: the
  // blocks it filed are announced but not written again, and its journal
  // goes when this run's does.
  void resume(const StoppedRun& stopped);

  // Announces the object's document on `out`, closes the current one and
  // opens the object's for appending (creating it), then writes the stamp.
  // When it cannot be opened, prints the error lines with `line_number`
  // (the run's count of lines); the observer hears of the block at
  // `file_line` (the file's line, counted by line feeds). The first time a
  // run opens a document that ends with a Ctrl-Z, the Ctrl-Z is cut off, so
  // the block follows the text. A block that a stopped run of the bulletin
  // filed is only announced.
  Status start_document(int32_t object_number, int64_t line_number, int64_t file_line);
  // Writes the tail of `line` (as the reader delivers it: a line feed can
  // only be its last byte) to the current document, with DOS line ends.
  // Writes nothing when no document has been opened in this run. A failed
  // write here or in close_document() cuts the document back to what it was
  // before the block and closes it. Inline: it runs for every line, and the
  // usual one goes to the buffer with no Status to carry.
  Status append_tail(std::string_view line) {
    if (!file_.is_open()) return Status::Ok();
    if (observer_) observer_->block_line();
    const std::string_view tail = line_tail(line);
    if (buffer_.try_append_dos_line(tail)) return Status::Ok();
    return append_to_block(tail);
  }
  // Writes out and closes the current document, if one is open: the scan
  // has ended, no block comes after it.
  Status close_document() { return close_block(kJournalAllFiled); }
  // Cuts the current block back to its start and closes its document, if
  // one is open: the scan stopped in the middle of it (a read error, a stop
  // request). A stop request that waited for the block then ends the run.
  Status abandon_document();
  // After the last block: notes in the journal that the last block is
  // whole, so that a run stopped from here on keeps it.
  Status finish_blocks();
  // Notes in the journal, before the new database takes its name, which
  // file it is, so that a run after a stop knows whether the rotation was
  // done.
  Status database_written(const platform::FileFacts& new_database) {
    return journal_.database_written(new_database);
  }
  // Whether the run has a journal to tell of the new database.
  bool journal_open() const { return journal_.is_open(); }
  // A run that stops: the journal says how far the blocks are filed.
  Status keep_journal() { return journal_.write_note(); }
  // Then makes every document this run appended to durable, with the
  // journal and the directory entries of the documents it created. Sets
  // `*file_system_synced`, when given, when it did so with one sync of the
  // board's file system, which also made every other file written there
  // durable; a document on another file system (through a link) gets a
  // sync of its own.
  Status sync_documents(bool* file_system_synced = nullptr);
  // Deletes the journal once the documents hold whole blocks only; keeps it
  // while one may hold part of a block (a cut back that failed, a block
  // still being written), for the next run to repair.
  Status end_journal();

 private:
  // The block's first bytes go out: holds the stop requests, records the
  // block in the journal, then takes off the Ctrl-Z found at its start.
  Status before_first_write() override;
  void release_hold();
  // Closes the current block, noting that every block before the bulletin
  // line `next_line` is filed.
  Status close_block(int64_t next_line);
  // Opens the document `name_` and learns its facts; notes a document on
  // another file system for a sync of its own.
  Status open_document(int32_t object_number);
  // Finds where the block starts, cutting off a trailing Ctrl-Z.
  Status begin_block(int32_t object_number);
  // Appends `text` to the block; cuts the block away when it fails.
  Status append_to_block(std::string_view text);
  // Cuts the current document back to what it was before the block after
  // the failure `failed`, and closes it; adds the reason when the cut fails.
  void cut_back(Status* failed);

  platform::Board& board_;
  std::ostream& out_;
  RunObserver* observer_;
  std::string stamp_text_;
  uint64_t board_device_ = 0;
  platform::File file_;
  platform::WriteBuffer buffer_;
  std::string name_;                // of the current document
  platform::FileFacts facts_;       // its identity
  int64_t block_line_ = 0;          // the bulletin line of the current block
  int64_t filed_before_ = 0;        // blocks before this line were filed by a stopped run
  uint64_t block_start_ = 0;        // its length before the block
  bool end_of_text_cut_ = false;    // a Ctrl-Z was cut off before the block
  bool end_of_text_found_ = false;  // the document ends with a Ctrl-Z to cut off
  bool block_written_ = false;      // the block may have changed the document
  bool any_block_written_ = false;  // this run changed a document
  bool holding_ = false;            // the stop requests wait for this block
  bool cut_failed_ = false;         // a document may hold part of a block
  std::vector<bool> opened_;        // by object number: documents this run opened
  std::vector<int32_t> elsewhere_;  // those on another file system than the board
  BlockJournal journal_;
  uint64_t last_block_end_ = 0;  // the last whole block's document length
};

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_DOCUMENT_H_
