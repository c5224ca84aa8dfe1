// The journal as a run writes it.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_WRITER_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/status.h"
#include "documents/journal_coding.h"
#include "platform/board.h"
#include "platform/file.h"

namespace orbnote {

// A run's journal as it writes it: made anew with its first batch (whatever
// had its name deleted first, the new file made so that no other name can
// be there), its name durable and each batch's record durable before that
// batch's first byte, deleted when the run's documents and database are
// whole.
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
  // Opens the stopped run's journal taken over, checked as the journal
  // the examination read: a regular file with one name.
  Status open_taken_over();

  platform::Board& board_;
  JournalRun run_;
  platform::File file_;
  bool taken_over_ = false;
  uint64_t size_ = 0;  // the journal's bytes so far: where the next record goes
  std::string coded_;  // the run part or a small record being written
};

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_WRITER_H_
