#include "documents/journal_writer.h"

#include "common/board_files.h"

namespace orbnote {

Status BlockJournal::append(const char* data, size_t size) {
  ORBNOTE_RETURN_IF_ERROR(file_.write_at(size_, data, size));
  size_ += size;
  return Status::Ok();
}

Status BlockJournal::write_batch(const JournalBatch& batch) {
  const JournalSink append_piece = [this](const uint8_t* data, size_t size) {
    return append(reinterpret_cast<const char*>(data), size);
  };
  if (!file_.is_open()) {
    if (taken_over_) ORBNOTE_RETURN_IF_ERROR(open_taken_over());
    if (!taken_over_) {
      ORBNOTE_RETURN_IF_ERROR(board_.create_journal(&file_));
      // A new journal: the run part first, then the record.
      coded_.clear();
      encode_journal_run(run_, &coded_);
      Status status = encode_journal_batch(batch, coded_, append_piece);
      // The journal's own sync, cheaper than a sync of the whole file
      // system, then its name's: a file system that keeps a file's data
      // apart from its directory entry could lose the name and keep the
      // blocks.
      if (status.ok()) status = sync();
      if (status.ok()) status = board_.sync();
      if (!status.ok()) {
        // A journal that cannot be made protects nothing yet: it goes.
        (void)file_.close();
        size_ = 0;
        (void)board_.remove_journal();
      }
      return status;
    }
  }
  ORBNOTE_RETURN_IF_ERROR(encode_journal_batch(batch, {}, append_piece));
  return sync();
}

Status BlockJournal::database_written(const platform::FileFacts& new_database) {
  if (!is_open()) return Status::Ok();
  // A journal taken over, this run's blocks none: the stopped run's record
  // goes on, naming the new database too.
  if (!file_.is_open()) ORBNOTE_RETURN_IF_ERROR(open_taken_over());
  coded_.clear();
  encode_journal_database(new_database, &coded_);
  return append(coded_.data(), coded_.size());
}

Status BlockJournal::open_taken_over() {
  ORBNOTE_RETURN_IF_ERROR(board_.open_journal(&file_));
  platform::FileFacts facts;
  ORBNOTE_RETURN_IF_ERROR(file_.facts(&facts));
  if (facts.links > 1) {
    (void)file_.close();
    return Status::IoError("cannot write " + board_.dir().path(kJournalName) +
                           ": it has another name");
  }
  return Status::Ok();
}

Status BlockJournal::sync() {
  return file_.is_open() ? board_.sync_document(kJournalName, &file_) : Status::Ok();
}

Status BlockJournal::remove() {
  if (!file_.is_open() && !taken_over_) return Status::Ok();
  (void)file_.close();
  taken_over_ = false;
  return board_.remove_journal();
}

}  // namespace orbnote
