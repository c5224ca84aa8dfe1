// The watch over misplaced lines: the warnings about lines that went
// elsewhere than their writer meant, which need what came before a line or
// after it. The scanner classifies; the watch only looks at what each line
// did and tells of it.
#ifndef ORBNOTE_SCANNER_MISPLACED_LINES_H_
#define ORBNOTE_SCANNER_MISPLACED_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/warnings.h"
#include "platform/dos_text.h"
#include "scanner/near_miss.h"
#include "scanner/scanner.h"

namespace orbnote {

// Where lines went that look meant elsewhere: the warnings that need what
// came before a line (the document open, the line that ended a block or a
// section, a line that looks like a keyword line) and, for a beacon section
// cut short, what comes after it. Told of every line after its step, with
// the state before it; the cheap tests come first.
class MisplacedLineWatch {
 public:
  explicit MisplacedLineWatch(Warnings& warnings) : warnings_(warnings) {}

  // Told of every line right after its step, before it is filed: a piece
  // after the first of a line of 161 characters or more is said once per
  // line, where the split changes what is filed.
  void piece(const LineStep& step, ScanMode mode_before, bool valid_before, int64_t line_number,
             bool later_piece) {
    if (!later_piece) {
      split_warned_ = false;
      return;
    }
    const bool inside =
        mode_before == ScanMode::kBeacons || (valid_before && mode_before == ScanMode::kDocuments);
    if (!split_warned_ && (inside || step.line_class == LineClass::kObject || step.keyword)) {
      warn_split_line(line_number);
      split_warned_ = true;
    }
  }

  // `later_piece`: the line is a piece after the first of a longer line,
  // whose warning tells of the split; near misses in it are none.
  void line(const LineStep& step, ScanMode mode_before, bool valid_before, const ScanState& state,
            std::string_view line, int64_t line_number, bool later_piece) {
    switch (step.line_class) {
      case LineClass::kBlank:
        candidate_size_ = 0;
        if (mode_before == ScanMode::kBeacons) section_cut(line_number, std::string_view());
        return;
      case LineClass::kContinuation:
        // Inside a section it changes nothing; a piece of a long line is
        // told of as such.
        if (state.mode != ScanMode::kDocuments || later_piece) return;
        if (step.copy_tail ? section_after_document_
                           : section_after_document_ || block_end_line_ != 0) {
          continuation_elsewhere(step.copy_tail, line_number);
        }
        return;
      case LineClass::kObject:
        continuation_warned_ = false;
        if (step.start_document) {
          if (candidate_size_ != 0 || cut_line_ != 0) object_as_block(line, line_number);
          open_document_ = state.object_number;
          open_line_ = line_number;
          section_after_document_ = false;
          block_end_line_ = 0;
        } else if (!step.add_beacon) {
          invalid_object(step, mode_before, valid_before, line, line_number, later_piece);
        }
        return;
      case LineClass::kOther:
        continuation_warned_ = false;
        if (step.keyword) {
          keyword(line_number);
          return;
        }
        if (valid_before && mode_before == ScanMode::kDocuments) {
          block_end_line_ = line_number;
          block_end_object_ = false;
        }
        if (later_piece) return;
        if (const uint8_t start = near_miss_start(line[step.word_start]); start != 0) {
          other_line(start, step, mode_before, valid_before, state, line, line_number);
        }
        return;
    }
  }

  // At the end of the bulletin.
  void finish() { close_cut_section(); }

 private:
  [[gnu::cold, gnu::noinline]] void warn_split_line(int64_t line_number);

  [[gnu::cold, gnu::noinline]] void keyword(int64_t line_number);

  // A beacon section ended at `line_number`: at a blank line (`by` empty) or
  // at the object line that starts with `by`.
  [[gnu::cold, gnu::noinline]] void section_cut(int64_t line_number, std::string_view by);

  void close_cut_section();

  // A valid object line that opens a document while a section was cut
  // short or a line that looks like a keyword line waits. An entry under a
  // keyword line written another way is told of there, not as one of the
  // cut section's.
  [[gnu::cold, gnu::noinline]] void object_as_block(std::string_view line, int64_t line_number);

  // What a line that is no object line did in place of one.
  std::string effect(ScanMode mode_before, bool valid_before, bool ends_section) const;

  // Told of, the line answers for the continuation lines after it too.
  void warn_object_near_miss(std::string_view line, size_t word_start, int64_t line_number,
                             const std::string& reason, const std::string& effect);

  [[gnu::cold, gnu::noinline]] void invalid_object(const LineStep& step, ScanMode mode_before,
                                                   bool valid_before, std::string_view line,
                                                   int64_t line_number, bool later_piece);

  // A line of free text that starts like a keyword line or an object line.
  [[gnu::cold, gnu::noinline]] void other_line(uint8_t start, const LineStep& step,
                                               ScanMode mode_before, bool valid_before,
                                               const ScanState& state, std::string_view line,
                                               int64_t line_number);

  // A continuation line, copied or not, after its block ended or into a
  // document opened before a beacon section. Once per run of such lines.
  [[gnu::cold, gnu::noinline]] void continuation_elsewhere(bool copied, int64_t line_number);
  Warnings& warnings_;
  bool split_warned_ = false;  // the split of the current long line
  // The document the writer has open, and the line that opened it.
  int32_t open_document_ = 0;
  int64_t open_line_ = 0;
  // A keyword line came after the last document was opened (or with none
  // open): the line of the latest.
  bool section_after_document_ = false;
  int64_t section_line_ = 0;
  // The line that ended the open document's block, while no section came
  // since; 0 when the block has not ended.
  int64_t block_end_line_ = 0;
  bool block_end_object_ = false;     // an object line without a valid number ended it
  bool continuation_warned_ = false;  // about the current run of continuation lines
  // A beacon section that ended at a blank line or an object line without a
  // valid number (`cut_line_`, 0 when none), up to the next keyword line:
  // the object lines that look like its entries and open documents instead.
  int64_t cut_line_ = 0;
  std::string cut_by_;
  int64_t cut_entries_ = 0;
  int64_t cut_first_ = 0;
  // A line of free text that is a keyword line written another way, until
  // the next object line or blank line.
  char candidate_[platform::DosTextReader::kMaxLine];
  size_t candidate_size_ = 0;
  int64_t candidate_line_ = 0;
};

}  // namespace orbnote

#endif  // ORBNOTE_SCANNER_MISPLACED_LINES_H_
