/*
 * Tells the writer of a bulletin about lines that were filed elsewhere than they seem meant, going
 * by what the scanner's step did with each line. For a line, odd_piece() runs before filing and
 * settles a warning held from the line before; the header's line() runs after filing and calls the
 * other handlers. Causes that need later lines to be judged wait in members: pending_ flags a held
 * warning, a long line and a run, while a cut section, a keyword candidate and lost characters
 * have fields of their own. The closing functions clear that state before they ask
 * warnings_.count(), so a refusal leaves nothing waiting. finish() must follow the last line, or
 * whatever still waits goes untold.
 */
#include "scanner/misplaced_lines.h"

#include <algorithm>
#include <cstring>

#include "common/board_files.h"
#include "scanner/words.h"

namespace orbnote {
namespace {

// Lines of one slip's shape told one by one before the rest are counted.
constexpr int64_t kToldOfOneShape = 3;

std::string lines_text(int64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

// The result is a view into the same bytes as `text`, not a copy. lost_characters() relies on this
// when it subtracts the data pointers to find where the text starts. Text of nothing but spacing
// gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_scan_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_scan_space(text.back())) text.remove_suffix(1);
  return text;
}

// A tab as "\t", so a quote shows it where an editor shows only spacing.
std::string quoted_with_tabs(std::string_view text) {
  std::string spelled;
  for (const char c : text) {
    if (c == '\t') {
      spelled += "\\t";
    } else {
      spelled += c;
    }
  }
  return quoted(spelled);
}

}  // namespace

// The held warning is settled first, since this is the line it waited for. The outcome is left in
// dropped_line_, which section_continuation() reads when line() runs for this same line. A whole
// line, being first piece and last at once, needs nothing more.
void MisplacedLineWatch::odd_piece(const LineStep& step, ScanMode mode_before, bool valid_before,
                                   const ScanState& state, std::string_view line,
                                   int64_t line_number, bool later_piece, bool ends) {
  if (pending_ & kHeld) release_held(step, mode_before, later_piece);
  if (later_piece || !ends) {
    long_piece(step, mode_before, valid_before, state, line, line_number, later_piece);
  }
}

bool MisplacedLineWatch::in_run(const LineStep& step, const ScanState& state, std::string_view line,
                                bool ends) {
  // piece() has already added this last piece's losses, so the long line's account is complete
  // here.
  if ((pending_ & kLongLine) && ends) close_long_line();
  if (!(pending_ & kRun)) return false;
  if (extends_run(step, state, line)) {
    ++run_count_;
    // line() returns at once for a line of the run, before its own reset, so the line before must
    // be forgotten here. Otherwise the first line after the run could be taken for one that
    // follows a block's line directly.
    block_line_ = BlockLine::kNone;
    return true;
  }
  close_run();
  return false;
}

void MisplacedLineWatch::long_piece(const LineStep& step, ScanMode mode_before, bool valid_before,
                                    const ScanState& state, std::string_view line,
                                    int64_t line_number, bool later_piece) {
  // `line` must hold at least one character, as back() has no meaning on an empty view.
  const bool ends = line.back() == '\n';
  if (!later_piece) {
    // The first piece of a long line (or the bulletin's last line, which
    // has no line feed).
    long_line_ = line_number;
    pending_ |= kLongLine;
    long_told_ = false;
    // open_document_ changes only in line(), after filing. When this piece itself opens a
    // document, the number must therefore come from the scanner's state; open_document_ would
    // still name the one before. Zero means that the piece was not copied anywhere.
    long_document_ = !step.copy_tail       ? 0
                     : step.start_document ? state.object_number
                                           : open_document_;
    long_lost_ = 0;
    // A copied first piece carries no line feed, so the document's line stays open until a later
    // copied piece brings one.
    long_open_end_ = step.copy_tail;
    return;
  }
  // Said where the split changes what is filed.
  const bool inside =
      mode_before == ScanMode::kBeacons || (valid_before && mode_before == ScanMode::kDocuments);
  // A split matters inside a section or a valid block, or when a later piece happens to read as an
  // object or keyword line. Elsewhere the pieces are still followed, but close_long_line() stays
  // silent.
  if (inside || step.line_class == LineClass::kObject || step.keyword) long_told_ = true;
  if (long_document_ == 0) return;
  // The line feed is no character of the text, so it does not count as lost.
  const size_t bytes = line.size() - (ends ? 1 : 0);
  if (step.copy_tail && !step.start_document) {
    // A later piece copied as a continuation line still has its prefix cut off, though here the
    // prefix is real text. With a prefix of six, a last piece of 40 characters and a line feed
    // loses 6; had it not been copied, it would lose all 40.
    long_lost_ += static_cast<int64_t>(std::min(bytes, kLinePrefixLength));
    long_open_end_ = !ends;
  } else {
    // A piece that opens a document of its own lands here too: its text goes to another document,
    // so the one that took the first piece misses all of it.
    long_lost_ += static_cast<int64_t>(bytes);
  }
}

void MisplacedLineWatch::close_long_line() {
  const int64_t line = long_line_;
  pending_ &= static_cast<uint8_t>(~kLongLine);
  // long_told_ is tested first, so a split that changed nothing is not counted either.
  if (!long_told_ || !warnings_.count(WarningKind::kLineSplit)) return;
  std::string text =
      "line of 161 characters or more before its line feed: read in pieces of at most 161 "
      "characters, each taken as a line of its own";
  if (long_document_ != 0 && long_lost_ != 0) {
    text += "; " + std::to_string(long_lost_) + (long_lost_ == 1 ? " character" : " characters") +
            " of it not copied into " + document_file_name(long_document_);
    if (long_open_end_) text += ", whose line from it has no line end";
  }
  warnings_.show_at(line, text);
}

// The text is copied into held_, cut to its size, so the warning does not depend on the caller's
// line once this returns. Setting kHeld is what sends the next line through odd_piece().
void MisplacedLineWatch::hold_missing_frequency(int32_t object_number, int64_t line_number,
                                                std::string_view line) {
  pending_ |= kHeld;
  held_size_ = std::min(line.size(), sizeof held_);
  std::memcpy(held_, line.data(), held_size_);
  held_object_ = object_number;
  held_line_ = line_number;
}

void MisplacedLineWatch::release_held(const LineStep& step, ScanMode mode_before,
                                      bool later_piece) {
  const std::string_view held(held_, held_size_);
  pending_ &= static_cast<uint8_t>(~kHeld);
  if (mode_before == ScanMode::kBeacons && step.line_class == LineClass::kContinuation &&
      !later_piece) {
    // A block's object line read as an entry: the block's warning tells.
    dropped_line_ = held_line_;
    // section_continuation() compares dropped_line_ with entry_line_; when they are equal, the
    // run's warning adds that the entry gave no frequency.
    return;
  }
  warn_missing_frequency(held_object_, held_line_, held, warnings_);
}

// Builds the warning for one line and a shape that stands for the kind of slip, so that repeats
// can be gathered. In ":  Hello" the characters after the colon and before the seventh are "
// Hel": the loss told is "Hel", the shape is the colon and two spaces, and the document receives
// "lo". For an indented object line the shape is the indentation.
void MisplacedLineWatch::lost_characters(const LineStep& step, int64_t line_number,
                                         std::string_view line) {
  std::string shape;
  std::string text;
  if (step.line_class == LineClass::kContinuation) {
    const std::string_view lost = trimmed(line.substr(1, kLinePrefixLength - 1));
    // Only spacing is lost, which takes no text from the document.
    if (lost.empty()) return;
    // The spacing between the colon and the text is the slip's shape.
    const size_t text_at = static_cast<size_t>(lost.data() - line.data());
    shape.assign(line.data(), text_at);
    const std::string_view spacing = line.substr(1, text_at - 1);
    if (spacing.find('\t') != std::string_view::npos) {
      // The quote starts right after the colon, not at the text, so that the tab shows. For a
      // colon, a tab and "Text" it reads "\tText".
      text = "continuation line loses " +
             quoted_with_tabs(line.substr(1, text_at - 1 + lost.size())) +
             " (a document line starts at the line's seventh byte, and a tab is one byte)";
    } else {
      text = "continuation line loses " + quoted(lost) +
             " (a document line starts at its seventh character)";
    }
  } else {
    // An object line: its number and colon are the prefix, unless it is
    // indented.
    if (!is_scan_space(line[0])) return;
    const size_t number_at = line.find_first_not_of(" \t\v\f\r");
    // min() turns a search that found nothing (npos) into the length of the line.
    shape.assign(line.data(), std::min(number_at, line.size()));
    text = "indented object line: its document line starts at its seventh character, " +
           quoted(trimmed(line_tail(line)));
  }
  // Only a line of another shape ends the streak; lines that lose nothing may stand between its
  // members. lost_like_ keeps the streak's first line for the closing text.
  if (shape != lost_shape_) {
    close_lost_streak();
    lost_shape_ = shape;
    lost_like_ = line_number;
  }
  if (lost_told_ < kToldOfOneShape) {
    ++lost_told_;
    if (warnings_.count(WarningKind::kCharactersLost)) warnings_.show_at(line_number, text);
    return;
  }
  if (lost_more_++ == 0) lost_more_line_ = line_number;
}

void MisplacedLineWatch::close_lost_streak() {
  const int64_t more = lost_more_;
  lost_told_ = 0;
  lost_more_ = 0;
  lost_shape_.clear();
  if (more == 0 || !warnings_.count(WarningKind::kCharactersLost)) return;
  warnings_.show_at(lost_more_line_, "and " + std::to_string(more) + " more " +
                                         (more == 1 ? "line" : "lines") + " like line " +
                                         std::to_string(lost_like_) +
                                         " lose the characters before their seventh");
}

// A real keyword line settles both open questions about sections: the earlier cut can gather no
// more entries, and a near miss of a keyword no longer explains the object lines to come.
void MisplacedLineWatch::keyword(int64_t line_number) {
  close_cut_section();
  candidate_size_ = 0;
  // While this is set, takes_usual_copy() refuses every line, so copied continuation lines reach
  // line() and can be told of as going into a document opened before the section.
  section_after_document_ = true;
  section_line_ = line_number;
}

void MisplacedLineWatch::section_cut(int64_t line_number, std::string_view by) {
  // A section starts at a keyword line, which closed the cut before.
  cut_line_ = line_number;
  cut_by_ = by;
  // A cut by a blank line counts as having its blank line already, so object_as_block() then takes
  // only lines that look like entries.
  cut_blank_ = by.empty();
  cut_entries_ = 0;
  cut_all_entries_ = true;
  cut_first_ = 0;
}

void MisplacedLineWatch::close_cut_section() {
  if (cut_line_ == 0) return;
  const int64_t line = cut_line_;
  cut_line_ = 0;
  // A cut that sent no object line elsewhere did no harm and is not mentioned.
  if (cut_entries_ == 0 || !warnings_.count(WarningKind::kSectionCut)) return;
  std::string text =
      "the beacon section ended at line " + std::to_string(line) +
      (cut_by_.empty() ? ", a blank line" : ", " + quoted(cut_by_) + " (no valid object number)") +
      ": " + std::to_string(cut_entries_);
  const char* with = cut_all_entries_ ? " with a frequency" : "";
  text += cut_entries_ == 1 ? std::string(" object line") + with +
                                  " from here on is filed as a documentation block, not a beacon "
                                  "entry"
                            : std::string(" object lines") + with +
                                  " from here on are filed as documentation blocks, not beacon "
                                  "entries";
  // Shown at the first object line that was filed as a block; the line that made the cut is named
  // in the text.
  warnings_.show_at(cut_first_, text);
}

// An entry under a keyword line written another way is told of there, not
// as one of the cut section's. Before the next blank line, every object line
// after a section cut by an object line counts.
void MisplacedLineWatch::object_as_block(std::string_view line, int64_t line_number) {
  const bool entry = looks_like_beacon_entry(line);
  if (candidate_size_ != 0 && entry) {
    const std::string_view candidate(candidate_, candidate_size_);
    candidate_size_ = 0;
    // The near miss explains this entry and those after it, so the cut is closed now; left open,
    // it would go on counting the same lines and tell of them a second time.
    close_cut_section();
    if (!warnings_.count(WarningKind::kKeywordNearMiss)) return;
    warnings_.show_at(candidate_line_, quoted(trimmed(candidate)) +
                                           " does not open a beacon section (the keyword lines are "
                                           "'Beacon frequency:' and 'Frequence balise:')");
    return;
  }
  // Suppose an object line without a valid number cut the section, and two object lines follow
  // before a blank line, one with a frequency and one without. Both count, but cut_all_entries_
  // turns false, so the text says "2 object lines" without "with a frequency".
  if (cut_line_ != 0 && (entry || !cut_blank_)) {
    if (cut_entries_++ == 0) cut_first_ = line_number;
    cut_all_entries_ = cut_all_entries_ && entry;
  }
}

// Judged by the state before the line. `ends_section` is true for an object line without a valid
// number, and false for free text, which leaves a section open.
std::string MisplacedLineWatch::effect(ScanMode mode_before, bool valid_before,
                                       bool ends_section) const {
  if (mode_before == ScanMode::kBeacons) {
    return ends_section ? "it ended the beacon section" : "nothing filed";
  }
  if (valid_before && open_document_ != 0) {
    return "it ended the block of " + document_file_name(open_document_);
  }
  return "nothing filed";
}

void MisplacedLineWatch::warn_object_near_miss(std::string_view line, size_t word_start,
                                               int64_t line_number, const std::string& reason,
                                               const std::string& effect) {
  // Set even when the warning is not shown, so that continuation_elsewhere() stays quiet about the
  // lines that follow.
  continuation_warned_ = true;
  if (!warnings_.count(WarningKind::kObjectNearMiss)) return;
  std::string_view start = line.substr(word_start);
  start = start.substr(0, start.find(':') + 1);
  warnings_.show_at(line_number,
                    quoted(start) + " is not an object line (" + reason + "): " + effect);
}

void MisplacedLineWatch::invalid_object(const LineStep& step, ScanMode mode_before,
                                        bool valid_before, std::string_view line,
                                        int64_t line_number, bool later_piece) {
  std::string_view start = line.substr(step.word_start);
  start = start.substr(0, start.find(':') + 1);
  if (mode_before == ScanMode::kBeacons) {
    section_cut(line_number, start);
  } else if (valid_before) {
    block_end_line_ = line_number;
    block_end_object_ = true;
  }
  std::string reason;
  // Near misses in later pieces are ignored, because the split and not the writer put those
  // characters at the start of a line.
  if (!later_piece && near_miss_start(line[step.word_start]) == kNumberStart &&
      is_object_near_miss(line, &reason)) {
    warn_object_near_miss(line, step.word_start, line_number, reason,
                          effect(mode_before, valid_before, true));
  }
}

// Returning true keeps line() from also treating the line as free text that ended a block or as
// the start of a run. False lets those checks go on.
bool MisplacedLineWatch::other_line(uint8_t start, const LineStep& step, ScanMode mode_before,
                                    bool valid_before, const ScanState& state,
                                    std::string_view line, int64_t line_number) {
  if (start == kNumberStart) {
    std::string reason;
    bool year_like = false;
    if (is_object_near_miss(line, &reason, &year_like)) {
      warn_object_near_miss(line, step.word_start, line_number, reason,
                            effect(mode_before, valid_before, false));
      return true;
    }
    if (year_like) {
      // Told of when continuation lines follow it.
      year_line_ = line_number;
      std::string_view word = line.substr(step.word_start);
      year_start_ = word.substr(0, word.find(':') + 1);
      year_reason_ = reason;
      year_effect_ = effect(mode_before, valid_before, false);
      return true;
    }
    return false;
  }
  // Told of when an object line that looks like a beacon entry follows.
  if (state.mode != ScanMode::kDocuments) return false;
  const std::string_view text = line.substr(step.word_start);
  if (!is_keyword_near_miss(text)) return false;
  candidate_size_ = std::min(text.size(), sizeof candidate_);
  std::memcpy(candidate_, text.data(), candidate_size_);
  candidate_line_ = line_number;
  return true;
}

void MisplacedLineWatch::after_block(BlockLine block_line, const LineStep& step,
                                     std::string_view line, int64_t line_number) {
  const std::string_view text = line.substr(step.word_start);
  bool meant = block_line == BlockLine::kTitle;
  if (!meant) {
    // The sentence of the copied line goes on here: a word in lower case,
    // or a last word alone ("APRS.").
    meant = text[0] >= 'a' && text[0] <= 'z';
    // The last word alone, such as "APRS.", passes: after it and any spacing the scan reaches the
    // end. "New satellite launched" stops at its second word, and with its capital letter it is
    // taken for unrelated text.
    if (!meant) {
      size_t at = 0;
      while (at < text.size() && !is_scan_space(text[at])) ++at;
      while (at < text.size() && is_scan_space(text[at])) ++at;
      meant = at == text.size();
    }
  }
  if (!meant) return;
  open_run(RunKind::kBlockEnded, text, line_number);
  // Must come after open_run(), which resets this field.
  run_title_only_ = block_line == BlockLine::kTitle;
}

void MisplacedLineWatch::section_continuation(const ScanState& state, std::string_view line,
                                              int64_t line_number) {
  if (entry_line_ != 0 && entry_line_ == line_number - 1) {
    open_run(RunKind::kBlockAsEntry, std::string_view(), entry_line_);
    run_count_ = 1;
    run_document_ = state.object_number;
    run_stored_ = dropped_line_ != entry_line_;
    return;
  }
  open_run(RunKind::kNoEntry, line, line_number);
}

// Tries the causes from the most specific down: a year-like line, then a section, then the line
// that ended the block. The flag set at the start limits this to one attempt per stretch of
// continuation lines, even if the warning is not shown.
void MisplacedLineWatch::continuation_elsewhere(bool copied, int64_t line_number) {
  if (continuation_warned_) return;
  continuation_warned_ = true;
  if (year_line_ != 0 && !copied) {
    // A year-like number before a colon meant as an object line.
    const int64_t year = year_line_;
    year_line_ = 0;
    // When the year-like line also ended the block, that end is marked as told, so it does not
    // bring a second warning later.
    if (block_end_line_ == year) told_block_end_ = year;
    if (!warnings_.count(WarningKind::kObjectNearMiss)) return;
    warnings_.show_at(year, quoted(year_start_) + " is not an object line (" + year_reason_ +
                                "): " + year_effect_ +
                                ", and the continuation lines after it are "
                                "not copied");
    return;
  }
  if (section_after_document_) {
    // Once per section.
    if (told_section_ == section_line_) return;
    told_section_ = section_line_;
    if (!copied || open_document_ == 0) {
      if (!warnings_.count(WarningKind::kContinuationNotCopied)) return;
      warnings_.show_at(line_number,
                        "continuation lines not filed from here on: no documentation block is "
                        "open after the beacon section at line " +
                            std::to_string(section_line_));
      return;
    }
    if (!warnings_.count(WarningKind::kContinuationMisfiled)) return;
    const std::string name = document_file_name(open_document_);
    warnings_.show_at(line_number,
                      "continuation lines copied into " + name +
                          " from here on: it was opened at line " + std::to_string(open_line_) +
                          ", before the beacon section at line " + std::to_string(section_line_));
    return;
  }
  if (block_end_line_ == 0 || told_block_end_ == block_end_line_) return;
  // Once per line that ended the block.
  told_block_end_ = block_end_line_;
  if (!warnings_.count(WarningKind::kContinuationNotCopied)) return;
  warnings_.show_at(line_number, "continuation lines not copied from here on: line " +
                                     std::to_string(block_end_line_) +
                                     (block_end_object_ ? ", an object line without a valid number,"
                                                        : ", a line of free text,") +
                                     " ended the block of " + document_file_name(open_document_));
}

void MisplacedLineWatch::open_run(RunKind kind, std::string_view first, int64_t line_number) {
  run_kind_ = kind;
  pending_ |= kRun;
  first = trimmed(first);
  run_first_size_ = std::min(first.size(), sizeof run_first_);
  // An empty view may hold a null pointer, which memcpy() does not allow even for zero bytes.
  if (run_first_size_ != 0) std::memcpy(run_first_, first.data(), run_first_size_);
  run_line_ = line_number;
  run_count_ = 0;
  run_document_ = open_document_;
  run_title_only_ = false;
}

// Decides by the state after the step. A near miss is refused first, so that it goes on to the
// rest of line() and gets its own warning.
bool MisplacedLineWatch::extends_run(const LineStep& step, const ScanState& state,
                                     std::string_view line) const {
  if (step.line_class == LineClass::kOther && !step.keyword) {
    // A near miss ends the run: it is told of as such.
    const std::string_view text = line.substr(step.word_start);
    switch (near_miss_start(text[0])) {
      case kNumberStart: {
        std::string reason;
        bool year_like = false;
        if (is_object_near_miss(text, &reason, &year_like) || year_like) return false;
        break;
      }
      case kKeywordStart:
        if (state.mode == ScanMode::kDocuments && is_keyword_near_miss(text)) return false;
        break;
      default:
        break;
    }
  }
  switch (run_kind_) {
    case RunKind::kBlockEnded:
      return state.mode == ScanMode::kDocuments &&
             ((step.line_class == LineClass::kOther && !step.keyword) ||
              (step.line_class == LineClass::kContinuation && !step.copy_tail));
    // A keyword line has to be excluded by name, because the mode is still that of a section after
    // it.
    case RunKind::kNoEntry:
      return state.mode == ScanMode::kBeacons && !step.keyword &&
             (step.line_class == LineClass::kOther || step.line_class == LineClass::kContinuation);
    case RunKind::kBlockAsEntry:
      return state.mode == ScanMode::kBeacons && step.line_class == LineClass::kContinuation;
    case RunKind::kNone:
      break;
  }
  return false;
}

void MisplacedLineWatch::close_run() {
  // The kind is saved and the run cleared before the early returns below, so that the next line
  // can open a new run.
  const RunKind kind = run_kind_;
  run_kind_ = RunKind::kNone;
  pending_ &= static_cast<uint8_t>(~kRun);
  const std::string first = quoted_with_tabs(std::string_view(run_first_, run_first_size_));
  // For a block read as an entry this counts all its continuation lines, the one that opened the
  // run included. For the other kinds it counts the lines after the first.
  const int64_t more = run_count_;
  switch (kind) {
    case RunKind::kBlockEnded: {
      // The line that ended the block answers for the lines it cut off.
      told_block_end_ = block_end_line_;
      if (!warnings_.count(WarningKind::kBlockEnded)) return;
      std::string text = first + " ends the block of " + document_file_name(run_document_) +
                         (run_title_only_ ? ", which holds only its title: " : ": ");
      text += more == 0 ? "it is not copied"
                        : "it and the " + lines_text(more) + " after it are not copied";
      text +=
          " (a line of a block starts with ':     '; put a blank line before text meant for no "
          "block)";
      warnings_.show_at(run_line_, text);
      return;
    }
    case RunKind::kNoEntry: {
      if (!warnings_.count(WarningKind::kSectionNoEntry)) return;
      std::string text = first +
                         " in the beacon section is no beacon entry (an entry starts with its "
                         "five-digit object number and a colon): nothing filed";
      if (more != 0) text += ", nor from the " + lines_text(more) + " after it";
      warnings_.show_at(run_line_, text);
      return;
    }
    case RunKind::kBlockAsEntry: {
      if (!warnings_.count(WarningKind::kBlockAsEntry)) return;
      std::string number = std::to_string(run_document_);
      // Pads to five digits: 7004 becomes "07004". The size is tested first because the
      // subtraction is unsigned and would wrap for a longer number.
      number.insert(0, number.size() < 5 ? 5 - number.size() : 0, '0');
      std::string text = quoted(number + ':') +
                         " follows the beacon section without a blank line: read as a beacon "
                         "entry";
      if (!run_stored_) text += " that gives no frequency";
      text += more == 1 ? ", and its continuation line is"
                        : ", and its " + std::to_string(more) + " continuation lines are";
      text += " not copied (put a blank line before it to start a documentation block)";
      warnings_.show_at(run_line_, text);
      return;
    }
    case RunKind::kNone:
      return;
  }
}

// No line can follow now, so a held warning is shown as it stands.
void MisplacedLineWatch::finish() {
  if (pending_ & kHeld) {
    const std::string_view held(held_, held_size_);
    pending_ &= static_cast<uint8_t>(~kHeld);
    warn_missing_frequency(held_object_, held_line_, held, warnings_);
  }
  if (run_kind_ != RunKind::kNone) close_run();
  // A last line without a line feed is still marked as a long line here. If it came in one piece,
  // long_told_ is false and nothing is said.
  if (pending_ & kLongLine) close_long_line();
  close_cut_section();
  close_lost_streak();
}

}  // namespace orbnote
