#include "scanner/document.h"

#include "common/console.h"

namespace orbnote {
namespace {

// The first six characters of a line are its prefix: the object number and
// its colon, or the colon and spaces of a continuation line.
constexpr size_t kPrefixLength = 6;

}  // namespace

std::string_view line_tail(std::string_view line) {
  return line.size() > kPrefixLength ? line.substr(kPrefixLength) : std::string_view();
}

DocumentWriter::DocumentWriter(platform::Board& board, const RunStamp& stamp, std::ostream& out,
                               RunObserver* observer)
    : board_(board), out_(out), observer_(observer), stamp_text_(format_run_stamp(stamp)) {}

Status DocumentWriter::start_document(int32_t object_number, int64_t line_number) {
  // The current document is written out before the next one is announced,
  // so a write failure stops the run before anything else is touched.
  ORBNOTE_RETURN_IF_ERROR(close_document());
  const std::string name = document_file_name(object_number);
  out_ << console::updating_document(name);
  Status status = board_.open_append(name, &file_);
  if (!status.ok()) {
    out_ << console::document_error(name, line_number);
    return status;
  }
  buffer_.attach(&file_);
  if (observer_) observer_->block_started(object_number, name, line_number);
  return buffer_.append_dos_text(stamp_text_);
}

Status DocumentWriter::append_tail(std::string_view line) {
  if (!file_.is_open()) return Status::Ok();
  if (observer_) observer_->block_line();
  return buffer_.append_dos_text(line_tail(line));
}

Status DocumentWriter::close_document() {
  if (!file_.is_open()) return Status::Ok();
  Status flushed = buffer_.flush();
  if (observer_) observer_->block_closed(file_.discarded_bytes());
  Status closed = file_.close();
  return flushed.ok() ? closed : flushed;
}

}  // namespace orbnote
