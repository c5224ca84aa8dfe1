#include "documents/document.h"

#include "common/board_files.h"
#include "common/console.h"
#include "platform/process.h"

namespace orbnote {
namespace {

constexpr char kEndOfText = '\x1a';

}  // namespace

DocumentWriter::DocumentWriter(platform::Board& board, const JournalRun& run, std::ostream& out,
                               RunObserver* observer)
    : board_(board),
      out_(out),
      observer_(observer),
      stamp_text_(format_run_stamp(run.stamp)),
      board_device_(run.board.device),
      opened_(kObjectNumberLimit),
      journal_(board, run) {}

void DocumentWriter::resume(const StoppedRun& stopped) {
  filed_before_ = stopped.filed_before;
  journal_.take_over(stopped.record);
}

Status DocumentWriter::start_document(int32_t object_number, int64_t line_number,
                                      int64_t file_line) {
  // The current document is written out before the next one is announced,
  // so a write failure stops the run before anything else is touched.
  ORBNOTE_RETURN_IF_ERROR(close_block(file_line));
  name_ = document_file_name(object_number);
  console::write_updating_document(out_, name_);
  // Filed by the stopped run this one finishes: its lines go nowhere.
  if (file_line < filed_before_) return Status::Ok();
  block_line_ = file_line;
  Status status = board_.open_append(name_, &file_);
  if (!status.ok()) {
    out_ << console::document_error(name_, line_number);
    return status;
  }
  status = begin_block(object_number);
  if (!status.ok()) {
    (void)file_.close();
    return status;
  }
  buffer_.attach(&file_);
  buffer_.call_before_next_write(this);
  if (observer_) observer_->block_started(object_number, name_, file_line);
  return append_to_block(stamp_text_);
}

Status DocumentWriter::begin_block(int32_t object_number) {
  end_of_text_cut_ = false;
  end_of_text_found_ = false;
  block_written_ = false;
  ORBNOTE_RETURN_IF_ERROR(file_.facts(&facts_));
  block_start_ = facts_.size;
  // A document this run has written to ends with its block, never with a
  // Ctrl-Z, so only the first open needs a look at the last byte.
  const bool numbered = object_number >= 0 && object_number < kObjectNumberLimit;
  if (numbered) {
    if (opened_[static_cast<size_t>(object_number)]) return Status::Ok();
    opened_[static_cast<size_t>(object_number)] = true;
    // A file a read-only board has not made has no facts.
    if (facts_.inode != 0 && facts_.device != board_device_) elsewhere_.push_back(object_number);
  }
  if (block_start_ == 0) return Status::Ok();
  char last = 0;
  size_t got = 0;
  ORBNOTE_RETURN_IF_ERROR(file_.read_at(block_start_ - 1, &last, 1, &got));
  if (got != 1 || last != kEndOfText) return Status::Ok();
  // Cut off when the block's first bytes go out.
  --block_start_;
  end_of_text_found_ = true;
  return Status::Ok();
}

Status DocumentWriter::before_first_write() {
  // The wait lasts the block's writes, never the reading between blocks.
  platform::hold_stop_requests();
  holding_ = true;
  ORBNOTE_RETURN_IF_ERROR(
      journal_.begin_block(name_, facts_, block_start_, end_of_text_found_, block_line_));
  block_written_ = true;
  any_block_written_ = true;
  if (!end_of_text_found_) return Status::Ok();
  end_of_text_cut_ = true;
  return board_.truncate(name_, &file_, block_start_);
}

void DocumentWriter::release_hold() {
  if (!holding_) return;
  holding_ = false;
  platform::release_stop_requests();
}

void DocumentWriter::cut_back(Status* failed) {
  Status cut;
  if (block_written_) {
    cut = board_.truncate(name_, &file_, block_start_);
    // What was there before the block comes back whole, its Ctrl-Z included.
    if (cut.ok() && end_of_text_cut_) cut = file_.write(&kEndOfText, 1);
  }
  (void)file_.close();
  release_hold();
  if (!cut.ok()) {
    cut_failed_ = true;
    *failed = Status::IoError(failed->message() + "; " + cut.message());
  }
}

Status DocumentWriter::append_to_block(std::string_view text) {
  // One Status, returned in place.
  Status status = buffer_.append_dos_text(text);
  if (!status.ok()) cut_back(&status);
  return status;
}

Status DocumentWriter::abandon_document() {
  if (!file_.is_open()) return Status::Ok();
  Status status = Status::Ok();
  cut_back(&status);
  return status;
}

Status DocumentWriter::close_block(int64_t next_line) {
  if (!file_.is_open()) return Status::Ok();
  Status flushed = buffer_.flush();
  if (!flushed.ok()) {
    cut_back(&flushed);
    return flushed;
  }
  if (observer_) observer_->block_closed(file_.discarded_bytes());
  last_block_end_ = block_start_ + buffer_.written();
  Status closed = file_.close();
  // A stop that waited for this block ends the run when the hold goes: the
  // journal says first that the block is whole, so the next run keeps it.
  if (holding_ && platform::stop_request_waiting()) {
    (void)journal_.block_whole(last_block_end_, next_line);
  } else if (holding_) {
    // And a stop that comes before the next block writes that first.
    journal_.note_whole(last_block_end_, next_line);
  }
  release_hold();
  return closed;
}

Status DocumentWriter::finish_blocks() {
  if (!any_block_written_) return Status::Ok();
  // A stop that comes while this is written ends the run after it.
  platform::StopRequestsHeld held;
  return journal_.block_whole(last_block_end_, kJournalAllFiled);
}

Status DocumentWriter::sync_documents(bool* file_system_synced) {
  // Nothing written, and no stopped run's journal to carry to the disk.
  if (!any_block_written_ && !journal_.is_open()) return Status::Ok();
  auto sync_each = [this](int32_t number) {
    const std::string name = document_file_name(number);
    platform::File document;
    ORBNOTE_RETURN_IF_ERROR(board_.open_append(name, &document));
    ORBNOTE_RETURN_IF_ERROR(board_.sync_document(name, &document));
    return document.close();
  };
  Status status = board_.sync_file_system();
  if (!status.is_not_supported()) {
    ORBNOTE_RETURN_IF_ERROR(status);
    // The board's file system is synced; a document that a link puts on
    // another is not.
    for (int32_t number : elsewhere_) ORBNOTE_RETURN_IF_ERROR(sync_each(number));
    if (file_system_synced != nullptr) *file_system_synced = true;
    return Status::Ok();
  }
  // One document at a time, each once however many blocks it got.
  for (size_t number = 0; number < opened_.size(); ++number) {
    if (opened_[number]) ORBNOTE_RETURN_IF_ERROR(sync_each(static_cast<int32_t>(number)));
  }
  ORBNOTE_RETURN_IF_ERROR(journal_.sync());
  return board_.sync();
}

Status DocumentWriter::end_journal() {
  if (cut_failed_ || file_.is_open()) return Status::Ok();
  return journal_.remove();
}

}  // namespace orbnote
