// The watch over misplaced lines: the warnings about lines that went
// elsewhere than their writer meant, which need what came before a line or
// after it. The scanner classifies; the watch only looks at what each line
// did and tells of it. A run of lines that one slip sends elsewhere is told
// once, at its first line, with the number of lines it holds.
#ifndef ORBNOTE_SCANNER_MISPLACED_LINES_H_
#define ORBNOTE_SCANNER_MISPLACED_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/branch_hints.h"
#include "common/warnings.h"
#include "platform/dos_text.h"
#include "scanner/beacon_table.h"
#include "scanner/near_miss.h"
#include "scanner/scanner.h"

namespace orbnote {

class MisplacedLineWatch {
 public:
  explicit MisplacedLineWatch(Warnings& warnings) : warnings_(warnings) {}

  // Told of every line right after its step, before it is filed. A piece
  // after the first of a line of 161 characters or more is told of once per
  // line, where the split changes what is filed.
  // `ends`: the line ends with its line feed.
  void piece(const LineStep& step, ScanMode mode_before, bool valid_before, const ScanState& state,
             std::string_view line, int64_t line_number, bool later_piece, bool ends) {
    if (ORBNOTE_UNLIKELY((pending_ & kHeld) | later_piece | !ends)) {
      odd_piece(step, mode_before, valid_before, state, line, line_number, later_piece, ends);
    }
  }

  // A whole continuation line with the usual prefix, copied into its block:
  // taken in a few instructions when nothing waits and no section came
  // since the block's document was opened; false when it must go through
  // piece() and line().
  bool takes_usual_copy(std::string_view line) {
    if ((pending_ | static_cast<uint8_t>(section_after_document_)) != 0) return false;
    block_line_ = BlockLine::kContinuation;
    last_copied_end_ = line[line.size() - 2];
    return true;
  }

  // A beacon line that gave no frequency, its warning held until the next
  // line shows whether it is a block's object line read as an entry.
  [[gnu::cold, gnu::noinline]] void hold_missing_frequency(int32_t object_number,
                                                           int64_t line_number,
                                                           std::string_view line);

  // A copied line whose first six characters are not the usual prefix.
  [[gnu::cold, gnu::noinline]] void lost_characters(const LineStep& step, int64_t line_number,
                                                    std::string_view line);

  // Told of every line after it is filed, with the state before it.
  // `later_piece`: the line is a piece after the first of a longer line,
  // whose warning tells of the split; near misses in it are none.
  void line(const LineStep& step, ScanMode mode_before, bool valid_before, const ScanState& state,
            std::string_view line, int64_t line_number, bool later_piece, bool ends) {
    if (ORBNOTE_UNLIKELY(pending_ & (kLongLine | kRun))) {
      if (in_run(step, state, line, ends)) return;
    }
    const BlockLine block_line = block_line_;
    block_line_ = BlockLine::kNone;
    switch (step.line_class) {
      case LineClass::kBlank:
        candidate_size_ = 0;
        cut_blank_ = cut_line_ != 0;
        if (mode_before == ScanMode::kBeacons) section_cut(line_number, std::string_view());
        return;
      case LineClass::kContinuation:
        if (step.copy_tail) {
          block_line_ = BlockLine::kContinuation;
          // Before the line feed (a piece's last but one: no matter).
          last_copied_end_ = line.size() >= 2 ? line[line.size() - 2] : 0;
        }
        if (state.mode != ScanMode::kDocuments) {
          // Inside a section it changes nothing: no entry.
          if (!later_piece) section_continuation(state, line, line_number);
          return;
        }
        // A piece of a long line is told of as such.
        if (later_piece) return;
        if (step.copy_tail ? section_after_document_
                           : section_after_document_ || block_end_line_ != 0 || year_line_ != 0) {
          continuation_elsewhere(step.copy_tail, line_number);
        }
        return;
      case LineClass::kObject:
        continuation_warned_ = false;
        year_line_ = 0;
        if (step.start_document) {
          block_line_ = BlockLine::kTitle;
          if (candidate_size_ != 0 || cut_line_ != 0) object_as_block(line, line_number);
          open_document_ = state.object_number;
          open_line_ = line_number;
          section_after_document_ = false;
          block_end_line_ = 0;
        } else if (step.add_beacon) {
          entry_line_ = line_number;
        } else {
          invalid_object(step, mode_before, valid_before, line, line_number, later_piece);
        }
        return;
      case LineClass::kOther:
        continuation_warned_ = false;
        year_line_ = 0;
        if (step.keyword) {
          keyword(line_number);
          return;
        }
        if (valid_before && mode_before == ScanMode::kDocuments) {
          block_end_line_ = line_number;
          block_end_object_ = false;
        }
        if (later_piece) return;
        if (const uint8_t start = near_miss_start(line[step.word_start]);
            start != 0 &&
            other_line(start, step, mode_before, valid_before, state, line, line_number)) {
          return;
        }
        // Free text straight after a block's title, or after a copied line
        // whose sentence it may go on with.
        if (ORBNOTE_UNLIKELY(
                block_line != BlockLine::kNone && mode_before == ScanMode::kDocuments &&
                (block_line == BlockLine::kTitle || !ends_sentence(last_copied_end_)))) {
          after_block(block_line, step, line, line_number);
        } else if (ORBNOTE_UNLIKELY(mode_before == ScanMode::kBeacons)) {
          open_run(RunKind::kNoEntry, line.substr(step.word_start), line_number);
        }
        return;
    }
  }

  // At the end of the bulletin.
  void finish();

 private:
  // Whether a line's text that ends in `c` ends a sentence, so that the next
  // line may be anything.
  static bool ends_sentence(char c) {
    switch (c) {
      case '.':
      case '!':
      case '?':
      case ':':
      case ';':
      case ')':
      case '"':
      case '\'':
        return true;
      default:
        return false;
    }
  }

  // What waits for a later line: a held warning, a long line's pieces, a run.
  static constexpr uint8_t kHeld = 1;
  static constexpr uint8_t kLongLine = 2;
  static constexpr uint8_t kRun = 4;

  [[gnu::cold, gnu::noinline]] void odd_piece(const LineStep& step, ScanMode mode_before,
                                              bool valid_before, const ScanState& state,
                                              std::string_view line, int64_t line_number,
                                              bool later_piece, bool ends);
  // Closes a long line at its last piece and a run at the first line that
  // is not of it; true when the line belongs to the run (and is told of
  // with it).
  [[gnu::cold, gnu::noinline]] bool in_run(const LineStep& step, const ScanState& state,
                                           std::string_view line, bool ends);

  // What the line before was, of a documentation block.
  enum class BlockLine : uint8_t { kNone, kTitle, kContinuation };
  // The run of lines a warning waits for: lines of free text that ended a
  // block they look meant for, lines of a section that are no entries, the
  // continuation lines of a block read as a beacon entry.
  enum class RunKind : uint8_t { kNone, kBlockEnded, kNoEntry, kBlockAsEntry };

  [[gnu::cold, gnu::noinline]] void long_piece(const LineStep& step, ScanMode mode_before,
                                               bool valid_before, const ScanState& state,
                                               std::string_view line, int64_t line_number,
                                               bool later_piece);
  [[gnu::cold, gnu::noinline]] void close_long_line();
  [[gnu::cold, gnu::noinline]] void release_held(const LineStep& step, ScanMode mode_before,
                                                 bool later_piece);

  [[gnu::cold, gnu::noinline]] void keyword(int64_t line_number);

  // A beacon section ended at `line_number`: at a blank line (`by` empty) or
  // at the object line that starts with `by`.
  [[gnu::cold, gnu::noinline]] void section_cut(int64_t line_number, std::string_view by);

  void close_cut_section();

  // A valid object line that opens a document while a section was cut
  // short or a line that looks like a keyword line waits.
  [[gnu::cold, gnu::noinline]] void object_as_block(std::string_view line, int64_t line_number);

  // What a line that is no object line did in place of one.
  std::string effect(ScanMode mode_before, bool valid_before, bool ends_section) const;

  // Told of, the line answers for the continuation lines after it too.
  void warn_object_near_miss(std::string_view line, size_t word_start, int64_t line_number,
                             const std::string& reason, const std::string& effect);

  [[gnu::cold, gnu::noinline]] void invalid_object(const LineStep& step, ScanMode mode_before,
                                                   bool valid_before, std::string_view line,
                                                   int64_t line_number, bool later_piece);

  // A line of free text that starts like a keyword line or an object line;
  // true when it is told of (or waits to be) as such.
  [[gnu::cold, gnu::noinline]] bool other_line(uint8_t start, const LineStep& step,
                                               ScanMode mode_before, bool valid_before,
                                               const ScanState& state, std::string_view line,
                                               int64_t line_number);

  // A line of free text straight after a block's line: told of when it
  // looks meant for the block.
  [[gnu::cold, gnu::noinline]] void after_block(BlockLine block_line, const LineStep& step,
                                                std::string_view line, int64_t line_number);

  // A continuation line inside a beacon section.
  [[gnu::cold, gnu::noinline]] void section_continuation(const ScanState& state,
                                                         std::string_view line,
                                                         int64_t line_number);

  // A continuation line, copied or not, after its block ended or into a
  // document opened before a beacon section. Once per cause.
  [[gnu::cold, gnu::noinline]] void continuation_elsewhere(bool copied, int64_t line_number);

  void open_run(RunKind kind, std::string_view first, int64_t line_number);
  bool extends_run(const LineStep& step, const ScanState& state, std::string_view line) const;
  [[gnu::cold, gnu::noinline]] void close_run();
  void close_lost_streak();

  Warnings& warnings_;
  uint8_t pending_ = 0;
  // The document the writer has open, and the line that opened it.
  int32_t open_document_ = 0;
  int64_t open_line_ = 0;
  // A keyword line came after the last document was opened (or with none
  // open): the line of the latest.
  bool section_after_document_ = false;
  int64_t section_line_ = 0;
  int64_t told_section_ = 0;  // the section whose misplaced continuation lines were told of
  // The line that ended the open document's block, while no section came
  // since; 0 when the block has not ended.
  int64_t block_end_line_ = 0;
  bool block_end_object_ = false;     // an object line without a valid number ended it
  int64_t told_block_end_ = 0;        // the block end whose lost lines were told of
  bool continuation_warned_ = false;  // about the current run of continuation lines
  // The line before, when it was a copied line of a block, and the last
  // character of the last copied continuation line's text.
  BlockLine block_line_ = BlockLine::kNone;
  char last_copied_end_ = 0;
  // The latest valid object line of a beacon section.
  int64_t entry_line_ = 0;
  // A line of four digits and a colon that may be a year: told of when a
  // continuation line follows it.
  int64_t year_line_ = 0;
  std::string year_start_;
  std::string year_reason_;
  std::string year_effect_;
  // A beacon section that ended at a blank line or an object line without a
  // valid number (`cut_line_`, 0 when none), up to the next keyword line:
  // the object lines that look like its entries and open documents instead;
  // before the next blank line, after an object line, every object line.
  int64_t cut_line_ = 0;
  std::string cut_by_;
  bool cut_blank_ = false;  // a blank line came since the cut
  int64_t cut_entries_ = 0;
  bool cut_all_entries_ = true;  // every object line counted looks like an entry
  int64_t cut_first_ = 0;
  // A line of free text that is a keyword line written another way, until
  // the next blank line.
  char candidate_[platform::DosTextReader::kMaxLine];
  size_t candidate_size_ = 0;
  int64_t candidate_line_ = 0;
  // The run a warning waits for: its kind, its first line and how many
  // lines came after it.
  RunKind run_kind_ = RunKind::kNone;
  char run_first_[platform::DosTextReader::kMaxLine];
  size_t run_first_size_ = 0;
  int64_t run_line_ = 0;
  int64_t run_count_ = 0;
  int32_t run_document_ = 0;
  bool run_title_only_ = false;
  bool run_stored_ = false;   // kBlockAsEntry: the entry's frequency was stored
  int64_t dropped_line_ = 0;  // the entry whose held warning a block's lines replaced
  // A beacon line that gave no frequency, its warning held for a line.
  char held_[platform::DosTextReader::kMaxLine];
  size_t held_size_ = 0;
  int32_t held_object_ = 0;
  int64_t held_line_ = 0;
  // Copied lines that lose characters the same way: the shape of their
  // prefix, how many were told, and the first of those not told.
  std::string lost_shape_;
  int64_t lost_told_ = 0;
  int64_t lost_like_ = 0;
  int64_t lost_more_ = 0;
  int64_t lost_more_line_ = 0;
  // A line of 161 characters or more, read in pieces: its line, whether
  // its split is told, the document its first piece went to, the characters
  // of it not copied there and whether the document's line from it has no
  // line end.
  int64_t long_line_ = 0;
  bool long_told_ = false;
  int32_t long_document_ = 0;
  int64_t long_lost_ = 0;
  bool long_open_end_ = false;
};

}  // namespace orbnote

#endif  // ORBNOTE_SCANNER_MISPLACED_LINES_H_
