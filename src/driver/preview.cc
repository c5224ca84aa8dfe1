#include "driver/preview.h"

#include <set>
#include <sstream>
#include <streambuf>

#include "common/console.h"
#include "common/line_writer.h"
#include "common/run_observer.h"
#include "database/satel_view.h"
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

void put_change(LineWriter& line, std::string_view name, int32_t object_number,
                double old_frequency, double new_frequency, int64_t line_number) {
  line.put("  ");
  line.escaped(name);
  line.put(": object ");
  line.number(object_number);
  line.put(", ");
  line.frequency(old_frequency);
  line.put(" -> ");
  line.frequency(new_frequency);
  line.put(", line ");
  line.number(line_number);
  line.put('\n');
}

void append_documents(std::string& text, const Preview& preview) {
  text += "Documents:\n";
  if (!preview.stopped_block.empty()) text += "  " + preview.stopped_block + ", first\n";
  if (preview.blocks.empty() && preview.stopped_block.empty()) text += "  none\n";
  for (const PreviewBlock& block : preview.blocks) {
    text += "  ";
    text += block.document;
    text += block.new_file ? " (new file)" : " (existing)";
    text += ": object ";
    text += std::to_string(block.object_number);
    text += ", line ";
    text += std::to_string(block.first_line);
    text += ", ";
    text += std::to_string(block.line_count);
    text += block.line_count == 1 ? " line, " : " lines, ";
    text += std::to_string(block.bytes);
    text += " bytes appended\n";
  }
  text += "Records:\n";
}

void append_end(std::string& text, const Preview& preview) {
  if (preview.change_count == 0) text += "  none\n";
  text += "Warnings:\n";
  if (preview.warnings.empty()) text += "  none\n";
  for (const std::string& warning : preview.warnings) {
    text += "  ";
    append_escaped(text, warning);
    text += '\n';
  }
  text += "Database: ";
  text += preview.rotated ? "SATEL.DAT would be rewritten, the current one kept as SATEL.BAK\n"
                          : "SATEL.DAT would not be rewritten\n";
  text += "Run: would end with exit status ";
  text += std::to_string(preview.exit_status);
  text += '\n';
}

constexpr size_t kPieceSize = 16 * 1024;

class PreviewObserver final : public RunObserver {
 public:
  // With `out`, the record changes are printed as they come, after the
  // documents, and not kept.
  PreviewObserver(Preview& preview, const platform::ReadOnlyBoard& board, std::ostream* out)
      : preview_(preview), board_(board), out_(out) {}
  ~PreviewObserver() override { flush(); }
  PreviewObserver(const PreviewObserver&) = delete;
  PreviewObserver& operator=(const PreviewObserver&) = delete;

  // Prints the documents when no record change has yet, then what is pending.
  void flush() {
    if (!out_) return;
    if (!documents_printed_) {
      append_documents(text_, preview_);
      documents_printed_ = true;
    }
    out_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

  void block_started(int32_t object_number, std::string_view document,
                     int64_t line_number) override {
    PreviewBlock block;
    block.object_number = object_number;
    block.document = std::string(document);
    block.first_line = line_number;
    // The board lists "create NAME" when it opens a document that is not on
    // the disk; the run's first block creates it for the blocks after it.
    const auto& changes = board_.changes();
    const bool created =
        changes.size() > seen_changes_ && changes.back() == "create " + block.document;
    seen_changes_ = changes.size();
    block.new_file = created && created_.insert(block.document).second;
    preview_.blocks.push_back(std::move(block));
  }
  void stopped_block_found(std::string_view what) override { preview_.stopped_block = what; }
  void block_line() override { ++preview_.blocks.back().line_count; }
  void block_closed(uint64_t discarded_bytes) override {
    preview_.blocks.back().bytes = discarded_bytes;
  }
  void record_changed(std::string_view name, int32_t object_number, double old_frequency,
                      double new_frequency, int64_t line_number) override {
    ++preview_.change_count;
    if (!out_) {
      preview_.changes.push_back(PreviewChange{std::string(name), object_number, old_frequency,
                                               new_frequency, line_number});
      return;
    }
    if (!documents_printed_) flush();
    put_change(line_, name, object_number, old_frequency, new_frequency, line_number);
    line_.append_to(text_);
    if (text_.size() >= kPieceSize) flush();
  }

 private:
  Preview& preview_;
  const platform::ReadOnlyBoard& board_;
  std::ostream* out_;
  size_t seen_changes_ = 0;
  std::set<std::string> created_;
  bool documents_printed_ = false;
  LineWriter line_;
  std::string text_;
};

void split_lines(const std::string& text, std::vector<std::string>* lines) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
}

Preview run_preview(const std::string& bulletin, const BoardDir& dir, const Clock& clock,
                    std::ostream* out) {
  Preview preview;
  platform::ReadOnlyBoard board(dir);
  NullBuffer null_buffer;
  std::ostream console(&null_buffer);
  // Nobody reads the run's console: a failed stream takes every write at
  // once, and the update pass formats no record line for it.
  console.setstate(std::ios::badbit);
  std::ostringstream err;
  {
    PreviewObserver observer(preview, board, out);
    RunContext context{console, err, clock, board};
    context.observer = &observer;
    preview.exit_status = run_orbnote({bulletin}, context);
  }
  split_lines(err.str(), &preview.warnings);
  preview.board_changes = board.changes();
  const std::string rotation =
      "replace " + std::string(kNewDatabaseName) + " " + std::string(kDatabaseName);
  for (const std::string& change : preview.board_changes) {
    if (change == rotation) preview.rotated = true;
  }
  return preview;
}

}  // namespace

Preview preview_run(const std::string& bulletin, const BoardDir& dir, const Clock& clock) {
  return run_preview(bulletin, dir, clock, nullptr);
}

Preview print_preview_run(const std::string& bulletin, const BoardDir& dir, const Clock& clock,
                          std::ostream& out) {
  Preview preview = run_preview(bulletin, dir, clock, &out);
  std::string text;
  append_end(text, preview);
  out << text;
  return preview;
}

void print_preview(const Preview& preview, std::ostream& out) {
  std::string text;
  append_documents(text, preview);
  LineWriter line;
  for (const PreviewChange& change : preview.changes) {
    put_change(line, change.name, change.object_number, change.old_frequency, change.new_frequency,
               change.line_number);
    line.append_to(text);
  }
  append_end(text, preview);
  out << text;
}

}  // namespace orbnote
