#include "driver/preview.h"

#include <set>
#include <sstream>
#include <streambuf>

#include "common/console.h"
#include "common/run_observer.h"
#include "database/satel_inspect.h"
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

class PreviewObserver final : public RunObserver {
 public:
  PreviewObserver(Preview& preview, const platform::ReadOnlyBoard& board)
      : preview_(preview), board_(board) {}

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
  void block_line() override { ++preview_.blocks.back().line_count; }
  void block_closed(uint64_t discarded_bytes) override {
    preview_.blocks.back().bytes = discarded_bytes;
  }
  void record_changed(std::string_view name, int32_t object_number, double old_frequency,
                      double new_frequency, int64_t line_number) override {
    preview_.changes.push_back(
        PreviewChange{std::string(name), object_number, old_frequency, new_frequency, line_number});
  }

 private:
  Preview& preview_;
  const platform::ReadOnlyBoard& board_;
  size_t seen_changes_ = 0;
  std::set<std::string> created_;
};

void split_lines(const std::string& text, std::vector<std::string>* lines) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
}

}  // namespace

Preview preview_run(const std::string& bulletin, const BoardDir& dir, const Clock& clock) {
  Preview preview;
  platform::ReadOnlyBoard board(dir);
  PreviewObserver observer(preview, board);
  NullBuffer null_buffer;
  std::ostream console(&null_buffer);
  std::ostringstream err;
  RunContext context{console, err, clock, board, &observer};
  preview.exit_status = run_orbnote({bulletin}, context);
  split_lines(err.str(), &preview.warnings);
  preview.board_changes = board.changes();
  const std::string rotation =
      "replace " + std::string(kNewDatabaseName) + " " + std::string(kDatabaseName);
  for (const std::string& change : preview.board_changes) {
    if (change == rotation) preview.rotated = true;
  }
  return preview;
}

void print_preview(const Preview& preview, std::ostream& out) {
  std::string text;
  text += "Documents:\n";
  if (preview.blocks.empty()) text += "  none\n";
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
  if (preview.changes.empty()) text += "  none\n";
  for (const PreviewChange& change : preview.changes) {
    text += "  ";
    append_escaped(text, change.name);
    text += ": object ";
    text += std::to_string(change.object_number);
    text += ", ";
    console::append_frequency(text, change.old_frequency);
    text += " -> ";
    console::append_frequency(text, change.new_frequency);
    text += ", line ";
    text += std::to_string(change.line_number);
    text += '\n';
    if (text.size() >= 16 * 1024) {
      out << text;
      text.clear();
    }
  }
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
  out << text;
}

}  // namespace orbnote
