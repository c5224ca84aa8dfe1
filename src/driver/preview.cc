#include "driver/preview.h"

#include <functional>
#include <sstream>
#include <streambuf>
#include <vector>

#include "common/console.h"
#include "common/format.h"
#include "common/line_writer.h"
#include "common/run_observer.h"
#include "driver/diagnostics_json.h"
#include "driver/preview_bulletin.h"
#include "driver/run.h"
#include "platform/board.h"

namespace orbnote {
namespace {

// Takes the run's console and keeps none of it.
class NullBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The preview's report on its way to `out`, each piece written with the
// board's run lock let go, so that a reader that does not take the report
// never holds a run. While the run goes on, the lock is taken again after
// each piece, behind any run that waits: the rest of the preview looks at
// the board as that run left it.
class UnlockedOutput final : public std::streambuf {
 public:
  UnlockedOutput(std::ostream& out, platform::Board& board, const std::function<void()>& waiting)
      : out_(out), board_(board), waiting_(waiting) {}

  // The run is over: the lock is no more taken again.
  void run_done() { running_ = false; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    board_.unlock();
    // A failure stays with `out`, which the caller checks.
    out_.write(data, size);
    out_.flush();
    if (running_) (void)board_.lock(waiting_);
    return size;
  }

 private:
  std::ostream& out_;
  platform::Board& board_;
  const std::function<void()>& waiting_;
  bool running_ = true;
};

// Prints the documents and the records as the run reports them: one line
// per block when it closes, one per record change, in pieces.
class PreviewObserver final : public RunObserver {
 public:
  PreviewObserver(Preview& preview, const platform::ReadOnlyBoard& board, std::ostream& out)
      : preview_(preview), board_(board), output_(out), seen_(kObjectNumberLimit) {
    output_.text() += "Documents:\n";
  }

  void block_started(int32_t object_number, std::string_view document,
                     int64_t line_number) override {
    object_number_ = object_number;
    first_line_ = line_number;
    line_count_ = 0;
    // The board finds no file only until the run's first block creates it.
    const bool numbered = object_number >= 0 && object_number < kObjectNumberLimit;
    const bool first = !numbered || !seen_[static_cast<size_t>(object_number)];
    if (numbered) seen_[static_cast<size_t>(object_number)] = true;
    new_file_ = board_.created_last() && first;
    document_ = document;
  }
  void stopped_block_found(std::string_view what) override {
    stopped_block_ = true;
    output_.text() += "  ";
    output_.text() += what;
    output_.text() += ", first\n";
    output_.line_done();
  }
  void block_closed(int64_t line_count, uint64_t grown) override {
    ++preview_.block_count;
    line_count_ = line_count;
    line_.put("  ");
    line_.put(document_);
    line_.put(new_file_ ? " (new file)" : " (existing)");
    line_.put(": object ");
    line_.number(object_number_);
    line_.put(", line ");
    line_.number(first_line_);
    line_.put(", ");
    line_.number(line_count_);
    line_.put(line_count_ == 1 ? " line, " : " lines, ");
    line_.number(static_cast<int64_t>(grown));
    line_.put(" bytes appended\n");
    line_.append_to(output_.text());
    output_.line_done();
  }
  void record_changed(std::string_view name, int32_t object_number, double old_frequency,
                      double new_frequency, int64_t line_number) override {
    if (preview_.change_count++ == 0) end_documents();
    line_.put("  ");
    line_.escaped(name);
    line_.put(": object ");
    line_.number(object_number);
    line_.put(", ");
    line_.frequency(old_frequency);
    line_.put(" -> ");
    line_.frequency(new_frequency);
    line_.put(", line ");
    line_.number(line_number);
    line_.put('\n');
    line_.append_to(output_.text());
    output_.line_done();
  }
  void run_stopped(const Status& status) override { preview_.stop = status; }

  // Ends the documents and the records; the rest is appended to text().
  void end_records() {
    if (preview_.change_count == 0) {
      end_documents();
      output_.text() += "  none\n";
    }
  }
  std::string& text() { return output_.text(); }
  void flush() { output_.flush(); }

 private:
  void end_documents() {
    if (preview_.block_count == 0 && !stopped_block_) output_.text() += "  none\n";
    output_.text() += "Records:\n";
  }

  Preview& preview_;
  const platform::ReadOnlyBoard& board_;
  console::Pieces output_;
  LineWriter line_;
  // The objects whose document the run opened already.
  std::vector<bool> seen_;
  // The open block.
  int32_t object_number_ = 0;
  std::string document_;
  int64_t first_line_ = 0;
  int64_t line_count_ = 0;
  bool new_file_ = false;
  // A stopped run's part of a block is cut away before the first block.
  bool stopped_block_ = false;
};

// The run's error stream, each line through the terminal rule (the run's
// warnings have been through it already, and stay as they are).
void append_warnings(std::string& text, const std::string& err) {
  text += "Warnings:\n";
  if (err.empty()) text += "  none\n";
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    text += "  ";
    append_escaped(text, std::string_view(err).substr(start, end - start));
    text += '\n';
    start = end + 1;
  }
}

void append_end(std::string& text, const Preview& preview) {
  text += "Database: ";
  text += preview.rotated ? "SATEL.DAT would be rewritten, the current one kept as SATEL.BAK\n"
                          : "SATEL.DAT would not be rewritten\n";
  if (preview.exit_status != 0 && !preview.stop.ok()) {
    text += "Run: would stop: ";
    append_escaped(text, preview.stop.message());
    text += '\n';
  }
  text += "Run: would end with exit status ";
  append_number(text, preview.exit_status);
  text += '\n';
}

}  // namespace

Preview print_preview_run(const std::string& bulletin, const BoardDir& dir, const Clock& clock,
                          std::ostream& out, const std::function<void()>& waiting, bool json) {
  Preview preview;
  // The bulletin before the lock: waiting for its bytes holds no run.
  OpenedBulletin opened;
  preview.trouble = open_preview_bulletin(bulletin, &opened);
  if (!preview.trouble.ok()) return preview;
  platform::ReadOnlyBoard board(dir, /*list_changes=*/false);
  // The lock next, so that the run's own wait for it says nothing; where it
  // cannot be had, the run stops on it and says why.
  (void)board.lock(waiting);
  UnlockedOutput unlocked(out, board, waiting);
  std::ostream report(&unlocked);
  NullBuffer null_buffer;
  std::ostream console(&null_buffer);
  // Nobody reads the run's console: a failed stream takes every write at
  // once, and the update pass formats no record line for it.
  console.setstate(std::ios::badbit);
  // The run's warnings: at most a few of each kind, and its stop.
  std::ostringstream err;
  // The JSON form: the warnings, every one, in place of the report.
  NullBuffer no_report_buffer;
  std::ostream no_report(&no_report_buffer);
  Warnings json_warnings(nullptr);
  JsonDiagnostics json_sink(report, json_warnings);
  PreviewObserver observer(preview, board, json ? no_report : report);
  RunContext context{console, err, clock, board};
  context.observer = &observer;
  if (opened.bytes.is_open()) context.bulletin = &opened;
  if (json) {
    json_warnings.set_sink(&json_sink);
    context.warnings = &json_warnings;
  }
  preview.exit_status = run_orbnote({bulletin}, context);
  unlocked.run_done();
  board.unlock();
  preview.rotated = board.rotated();
  // Out of memory is the preview's own trouble, not the run's: the caller
  // says so, and the report has no end.
  if (!json && preview.stop.code() != Status::Code::kNoMemory) {
    observer.end_records();
    append_warnings(observer.text(), err.str());
    append_end(observer.text(), preview);
  }
  observer.flush();
  return preview;
}

}  // namespace orbnote
