// The watch over misplaced lines: the warnings about lines that went
// elsewhere than their writer meant, which need what came before a line or
// after it. The scanner classifies; the watch only looks at what each line
// did and tells of it. A run of lines that one slip sends elsewhere is told
// once, at its first line, with the number of lines it holds.
//
// The watch is a set of watchers, one per shape of slip, each with the
// evidence it keeps (a struct below), its text and its fix (its functions
// in misplaced_lines.cc, under its own heading). Every warning goes out
// through tell(), the one place that decides what is told; a warning that
// suggests a line checks it there with the scanner's own line rule. Only
// the gates of the common lines are inline; the bodies are in the .cc.
#ifndef ORBNOTE_SCANNER_MISPLACED_LINES_H_
#define ORBNOTE_SCANNER_MISPLACED_LINES_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // `later_piece`: a piece after the first of a longer line, whose fix
  // would replace the line whole.
  [[gnu::cold, gnu::noinline]] void hold_missing_frequency(int32_t object_number,
                                                           int64_t line_number,
                                                           std::string_view line, bool later_piece);

  // A copied line whose first six characters are not the usual prefix.
  [[gnu::cold, gnu::noinline]] void lost_characters(const LineStep& step, int64_t line_number,
                                                    std::string_view line);

  // Told of every line after it is filed, with the state before it.
  // `later_piece`: the line is a piece after the first of a longer line,
  // whose warning tells of the split; near misses in it are none.
  void line(const LineStep& step, ScanMode mode_before, bool valid_before, const ScanState& state,
            std::string_view line, int64_t line_number, bool later_piece, bool ends) {
    if (ORBNOTE_UNLIKELY(pending_ & (kLongLine | kRun))) {
      if (in_run(step, state, line, line_number, ends)) return;
    }
    if (takes_quiet_line(step, mode_before, valid_before, state, line, line_number, later_piece)) {
      return;
    }
    observe(step, mode_before, valid_before, state, line, line_number, later_piece);
  }

  // At the end of the bulletin.
  void finish();

 private:
  // What waits for a later line: a held warning, a long line's pieces, a run.
  static constexpr uint8_t kHeld = 1;
  static constexpr uint8_t kLongLine = 2;
  static constexpr uint8_t kRun = 4;
  // An object line just counted as a cut section's entry: the next line
  // shows whether it is a block's title.
  static constexpr uint8_t kCounted = 8;
  // The open document is one a cut section's entry opened: its copied
  // lines are told with the cut.
  static constexpr uint8_t kCutDocument = 16;

  // What the line before was, of a documentation block.
  enum class BlockLine : uint8_t { kNone, kTitle, kContinuation };
  // The run of lines a warning waits for: lines of free text that ended a
  // block they look meant for, lines of a section that are no entries, the
  // continuation lines of a block read as a beacon entry, the continuation
  // lines under a line that was meant as an object line.
  enum class RunKind : uint8_t { kNone, kBlockEnded, kNoEntry, kBlockAsEntry, kUnderNearMiss };

  // ---- The one place that tells: counts the warning, checks its fixes
  // with the line rule and shows it.
  // `telling` counts a warning of `kind` about `line` (first telling those
  // of earlier lines that wait) and says whether to build it; tell() does
  // both for a warning built already.
  bool telling(WarningKind kind, int64_t line);
  void tell(const Diagnostic& diagnostic);

  // ---- The line's way through the watchers, after its step.
  // The common lines while no watcher holds anything they concern: an
  // entry of a beacon section, a block's title, a blank line outside a
  // section. Takes the line as observe() would, in a few instructions;
  // false when it must go through observe().
  bool takes_quiet_line(const LineStep& step, ScanMode mode_before, bool valid_before,
                        const ScanState& state, std::string_view line, int64_t line_number,
                        bool later_piece) {
    switch (step.line_class) {
      case LineClass::kObject:
        if (near_.line != 0 || !year_chain_.empty()) return false;
        if (step.start_document) {
          if ((candidate_.size | cut_.line | candidate_.waiting.line | block_end_.lost |
               elsewhere_.line | rows_.first) != 0 ||
              !block_end_.paragraph.empty()) {
            return false;
          }
          block_line_ = BlockLine::kTitle;
          pending_ &= static_cast<uint8_t>(~(kCounted | kCutDocument));
          open_block(state.object_number, line_number);
        } else if (step.add_beacon) {
          block_line_ = BlockLine::kNone;
          pending_ &= static_cast<uint8_t>(~kCounted);
          entry_line_ = line_number;
        } else {
          return false;
        }
        saw_object(state.object_number);
        year_in_block_ = false;
        return true;
      case LineClass::kBlank:
        if (candidate_.waiting.line != 0 || mode_before == ScanMode::kBeacons) return false;
        block_line_ = BlockLine::kNone;
        pending_ &= static_cast<uint8_t>(~kCounted);
        blank_line();
        return true;
      case LineClass::kOther: {
        // Free text that ends the open block, starting like no keyword
        // line or object line.
        if (step.keyword | later_piece | !valid_before | (mode_before != ScanMode::kDocuments) |
                (near_.line != 0) | (block_end_.line != 0) | !year_chain_.empty() |
                rows_.shapes_copied ||
            near_miss_start(line[step.word_start]) != 0) {
          return false;
        }
        const BlockLine block_line = block_line_;
        block_line_ = BlockLine::kNone;
        pending_ &= static_cast<uint8_t>(~kCounted);
        year_in_block_ = false;
        end_block(line_number, line, false, false, std::string_view(), true);
        if (may_go_on(block_line)) after_block(block_line, step, line, line_number);
        return true;
      }
      default:
        return false;
    }
  }
  // Free text after `block_line` may be meant for its block: straight after
  // its title, or after a copied line whose sentence it may go on with (its
  // text ends without a sentence's end, or with a colon).
  bool may_go_on(BlockLine block_line) const {
    if (block_line != BlockLine::kContinuation) return block_line == BlockLine::kTitle;
    switch (last_copied_end_) {
      case '.':
      case '!':
      case '?':
      case ';':
      case ')':
      case '"':
      case '\'':
        return false;
      default:
        return true;
    }
  }
  // A blank line's bookkeeping, when no keyword near miss waits.
  void blank_line() {
    rows_.complete = true;
    candidate_.size = 0;
    cut_.blank_since = cut_.line != 0;
    cut_.blank_after_last = true;
  }
  // A valid object line opens a document, its block's bookkeeping reset
  // (once any warning about the block before is told).
  void open_block(int32_t number, int64_t line_number) {
    block_end_.line = 0;
    block_end_.paragraph_prose = false;
    open_document_ = number;
    open_line_ = line_number;
    section_after_document_ = false;
  }
  void observe(const LineStep& step, ScanMode mode_before, bool valid_before,
               const ScanState& state, std::string_view line, int64_t line_number,
               bool later_piece);
  [[gnu::cold, gnu::noinline]] void odd_piece(const LineStep& step, ScanMode mode_before,
                                              bool valid_before, const ScanState& state,
                                              std::string_view line, int64_t line_number,
                                              bool later_piece, bool ends);
  // Closes a long line at its last piece and a run at the first line that
  // is not of it; true when the line belongs to the run (and is told of
  // with it).
  [[gnu::cold, gnu::noinline]] bool in_run(const LineStep& step, const ScanState& state,
                                           std::string_view line, int64_t line_number, bool ends);

  // ---- Long lines: a line of 161 characters or more, read in pieces.
  [[gnu::cold, gnu::noinline]] void long_piece(const LineStep& step, ScanMode mode_before,
                                               bool valid_before, const ScanState& state,
                                               std::string_view line, int64_t line_number,
                                               bool later_piece);
  [[gnu::cold, gnu::noinline]] void close_long_line();
  struct LongLine {
    int64_t line = 0;
    bool told = false;       // its split changes what is filed
    int32_t document = 0;    // where its first piece went
    int64_t lost_bytes = 0;  // of it, not copied there
    int64_t lost_characters = 0;
    bool open_end = false;  // the document's line from it has no line end
  };

  // ---- Held frequencies: a beacon line that gave no frequency.
  [[gnu::cold, gnu::noinline]] void release_held(const LineStep& step, ScanMode mode_before,
                                                 bool later_piece);
  struct Held {
    char text[platform::DosTextReader::kMaxLine];
    size_t size = 0;
    int32_t object = 0;
    int64_t line = 0;
    bool first_piece = true;
  };

  // ---- Lost prefixes: copied lines that lose characters the same way.
  void close_lost_streak();
  struct LostStreak {
    std::string shape;  // the line's start up to its text
    int64_t told = 0;
    int64_t like = 0;  // the first line of the shape
    int64_t more = 0;  // lines of the shape not told one by one
    int64_t more_line = 0;
    int64_t last = 0;
    std::vector<LineFix> fixes;  // of those not told one by one
  };

  // ---- Cut sections: a beacon section that ended at a blank line or an
  // object line without a valid number, up to the next keyword line: the
  // object lines that look like its entries and open documents instead;
  // before the next blank line, after an object line, every object line.
  // `by` empty: cut by a blank line.
  [[gnu::cold, gnu::noinline]] void section_cut(int64_t line_number, std::string_view by);
  void close_cut_section();
  struct CutSection {
    int64_t line = 0;  // 0 when none
    std::string by;
    bool blank_since = false;
    std::vector<int64_t> counted;   // the object lines that look like its entries
    std::vector<bool> entry;        // of each, whether it has a frequency
    bool broken = false;            // a blank line or a title among those counted
    bool blank_after_last = false;  // a blank line since the last counted
    // Continuation lines copied, after a blank line, into the document the
    // last counted line opened.
    int64_t copied_first = 0;
    int64_t copied_last = 0;
    int32_t copied_into = 0;
  };

  // ---- Keyword near misses: a line of free text that is a keyword line
  // written another way, until the next blank line; told when an object
  // line that looks like a beacon entry follows.
  // A valid object line that opens a document while a section was cut
  // short or a keyword near miss waits.
  [[gnu::cold, gnu::noinline]] void object_as_block(std::string_view line, int64_t line_number);
  // Its warning waits for the object lines it would have made entries,
  // up to the next blank line.
  void close_keyword_near_miss();
  struct KeywordCandidate {
    char text[platform::DosTextReader::kMaxLine];
    size_t size = 0;
    int64_t line = 0;
    bool title_before = false;  // an object line that is no entry came under it
    Diagnostic waiting;         // line 0 when none waits
  };

  // ---- Object near misses: a line one slip away from an object line.
  // What a line that is no object line did in place of one.
  std::string effect(ScanMode mode_before, bool valid_before, bool ends_section) const;
  [[gnu::cold, gnu::noinline]] void invalid_object(const LineStep& step, ScanMode mode_before,
                                                   bool valid_before, std::string_view line,
                                                   int64_t line_number, bool later_piece);
  // A line of free text that starts like a keyword line or an object line;
  // true when it is told of (or waits to be) as such.
  [[gnu::cold, gnu::noinline]] bool other_line(uint8_t start, const LineStep& step,
                                               ScanMode mode_before, bool valid_before,
                                               const ScanState& state, std::string_view line,
                                               int64_t line_number);
  // Holds the near miss's warning for the continuation lines under it,
  // which it answers for too. `year`: four digits that may be a year, told
  // only when continuation lines follow.
  void hold_object_near_miss(std::string_view line, size_t word_start, int64_t line_number,
                             ScanMode mode_before, bool valid_before, const std::string& reason,
                             const std::string& fixed_number, bool ends_section, bool year);
  void close_near_miss();
  // The number a near miss's digits were meant as, by the bulletin's own
  // evidence: its mechanical reading `fixed` or the one object number seen
  // so far that one slip away gives; empty when none is sure.
  std::string meant_number(std::string_view digits, const std::string& fixed) const;
  void saw_object(int32_t number) {
    seen_[static_cast<size_t>(number) >> 6] |= 1ull << (number & 63);
  }
  bool seen(int32_t number) const {
    return number > 0 && number < 100000 &&
           (seen_[static_cast<size_t>(number) >> 6] >> (number & 63) & 1) != 0;
  }
  struct NearMiss {
    int64_t line = 0;  // 0 when none waits
    bool year = false;
    std::string start;   // its word up to the colon
    std::string reason;  // what is wrong, and the word as it should be
    std::string effect;  // what the run did with it
    std::string fixed;   // the line as it should be; empty: none can be told
    ScanMode mode_before = ScanMode::kDocuments;
    bool valid_before = false;
    bool inside_block = false;
    bool sure = false;  // `fixed` is the number the bulletin shows was meant
    int64_t count = 0;  // continuation lines under it, not copied
    int64_t first = 0;
    int64_t last = 0;
    std::vector<LineFix> fixes;  // those that lose text once copied, made usual
  };

  // ---- Blocks ended: a line of free text straight after a block's line,
  // that looks meant for the block.
  [[gnu::cold, gnu::noinline]] void after_block(BlockLine block_line, const LineStep& step,
                                                std::string_view line, int64_t line_number);

  // ---- Lines of a section that are no entries; a block read as an entry.
  [[gnu::cold, gnu::noinline]] void section_continuation(const ScanState& state,
                                                         std::string_view line,
                                                         int64_t line_number);

  // ---- Continuation lines elsewhere: after their block ended, or into a
  // document opened before a beacon section. Once per cause.
  // Its warning waits for the later ones, up to the next document or section.
  [[gnu::cold, gnu::noinline]] void continuation_elsewhere(bool copied, int64_t line_number);
  void close_elsewhere();
  // ---- Blocks cut short: the line that ended the open document's block,
  // while no section came since, and the continuation lines after it that
  // are not copied, with the lines of free text among them; told at the
  // next valid object line or keyword line, or at the end.
  void end_block(int64_t line_number, std::string_view line, bool by_object, bool by_piece,
                 std::string_view word, bool fixable) {
    if (block_end_.line != 0) close_block_end();
    block_end_.line = line_number;
    block_end_.by_object = by_object;
    block_end_.by_piece = by_piece;
    block_end_.word_size = std::min(word.size(), sizeof block_end_.word);
    if (block_end_.word_size != 0) std::memcpy(block_end_.word, word.data(), block_end_.word_size);
    block_end_.fixable = fixable;
    // Kept as it is: its fix is made only if lines are lost after it.
    block_end_.ender_size = std::min(line.size(), sizeof block_end_.ender);
    std::memcpy(block_end_.ender, line.data(), block_end_.ender_size);
  }
  void note_free_line(int64_t line_number, std::string_view line);
  void note_lost_line(int64_t line_number, bool in_told_run);
  // Tells of the lost lines noted so far; `keep`: the block's end stays,
  // and lines lost later are told of again (a warning about a later line
  // comes first).
  void close_block_end(bool keep = false);
  struct BlockEnd {
    int64_t line = 0;        // 0 when the block has not ended
    bool by_object = false;  // an object line without a valid number ended it
    bool by_piece = false;   // a later piece of a long line ended it
    char word[48];           // that line's word before its colon
    size_t word_size = 0;
    char ender[platform::DosTextReader::kMaxLine];  // the line that ended it
    size_t ender_size = 0;
    std::vector<LineFix> fixes;      // the lines before the last lost line, as block lines
    std::vector<LineFix> paragraph;  // the lines of free text since then (see kMaxFixes)
    int64_t paragraph_lines = 0;     // their count
    int64_t paragraph_last = 0;      // the last of them
    bool paragraph_prose = false;    // one of them reads as prose
    bool fixable = true;             // every line that cut the block has a fix
    int64_t free_lines = 0;          // lines of free text among them, after the first
    int64_t lost = 0;                // continuation lines not copied
    int64_t first_lost = 0;
    int64_t last_lost = 0;
    bool outside_run = false;  // some are not told of by a run's warning
  };

  // ---- Shaped rows: a paragraph of free text right after a block, all of
  // it table rows or list items of a shape the bulletin's blocks copied
  // (its own style), with no continuation line after it (those are told
  // with the block's end). Only copied lines that miss the scan's fast
  // path can have a shape: a plain block costs nothing.
  void note_row_shape(std::string_view text, int64_t line_number);
  // A line of free text in documents mode; `ends_block`: the first after
  // the block. A later piece of a long line is no row.
  void shaped_free_line(bool ends_block, bool later_piece, std::string_view text,
                        int64_t line_number);
  void close_shaped_rows();
  struct ShapedRows {
    bool shapes_copied = false;
    // Each shape copied so far, with the line it was first copied from.
    std::vector<std::pair<uint32_t, int64_t>> copied;
    // The last numbered item copied: its shape, number and the line of
    // its block's title.
    uint32_t item_shape = 0;
    int item_number = 0;
    int64_t item_block = 0;
    // The last line copied with a shape, and its shape.
    int64_t shaped_line = 0;
    uint32_t shaped = 0;
    // The paragraph, its first line 0 when none waits.
    int64_t first = 0;
    int64_t last = 0;
    bool complete = false;  // a line that is no free text came after it
    uint32_t shape = 0;
    int number = 0;  // of its last item
    int64_t evidence = 0;
    int32_t document = 0;
    // A line alone is told only when it goes on with its block's own rows:
    // straight after a row of its shape, or with the next number.
    bool goes_on = false;
    std::vector<LineFix> fixes;  // each of its lines as a line of the block
  };

  // ---- Runs: lines one slip sends elsewhere, told at the first.
  void open_run(RunKind kind, std::string_view first, int64_t line_number);
  void note_run_continuation(int64_t line_number, std::string_view line);
  bool extends_run(const LineStep& step, const ScanState& state, std::string_view line) const;
  [[gnu::cold, gnu::noinline]] void close_run();
  struct Run {
    RunKind kind = RunKind::kNone;
    char first[platform::DosTextReader::kMaxLine];
    size_t first_size = 0;
    int64_t line = 0;
    int64_t count = 0;  // lines after the first
    int32_t document = 0;
    bool title_only = false;
    int64_t last = 0;            // its last line
    bool stored = false;         // kBlockAsEntry: the entry's frequency was stored
    std::vector<LineFix> fixes;  // kBlockEnded: its lines after the first as lines of the block
    // kUnderNearMiss: the near miss's warning, told with the count.
    std::string start;
    std::string reason;
    std::string fixed;
    std::string effect;
  };

  Warnings& warnings_;
  uint8_t pending_ = 0;
  // The document the writer has open, and the line that opened it.
  int32_t open_document_ = 0;
  int64_t open_line_ = 0;
  // A keyword line came after the last document was opened (or with none
  // open): the line of the latest.
  bool section_after_document_ = false;
  int64_t section_line_ = 0;
  Diagnostic elsewhere_;  // the warning about them; line 0 when none waits
  // The line before, when it was a copied line of a block, and the last
  // character of the last copied continuation line's text.
  BlockLine block_line_ = BlockLine::kNone;
  char last_copied_end_ = 0;
  // The latest valid object line of a beacon section.
  int64_t entry_line_ = 0;
  int64_t dropped_line_ = 0;  // the entry whose held warning a block's lines replaced

  // The object numbers of the valid object lines so far, and of the near
  // misses whose number is sure.
  uint64_t seen_[100000 / 64 + 1] = {};
  // A year heading inside a block came last, bar continuation lines: the
  // block goes on after it as its writer sees it.
  bool year_in_block_ = false;
  std::vector<LineFix> year_chain_;  // the fixes of the year headings of the block so far

  LongLine long_;
  Held held_;
  LostStreak lost_;
  CutSection cut_;
  KeywordCandidate candidate_;
  NearMiss near_;
  BlockEnd block_end_;
  ShapedRows rows_;
  Run run_;
};

}  // namespace orbnote

#endif  // ORBNOTE_SCANNER_MISPLACED_LINES_H_
