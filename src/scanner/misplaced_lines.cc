#include "scanner/misplaced_lines.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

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

// The usual prefix of a continuation line.
constexpr std::string_view kContinuationPrefix = ":     ";

// What a suggested line is meant to be: a valid object line (a block's
// title, or an entry in a beacon section), or a line copied into the open
// block.
enum class Meant { kObjectLine, kBlockLine, kKeyword };

// Whether `text`, read by the scanner's own line rule after a line that
// left the scan in `mode` with `valid`, is filed as `meant`.
bool files_as_meant(std::string_view text, ScanMode mode, bool valid, Meant meant) {
  ScanState state;
  state.mode = mode;
  state.object_valid = valid;
  state.object_number = valid ? 1 : 0;
  const std::string line = std::string(text) + '\n';
  const LineStep step = step_line(state, line);
  switch (meant) {
    case Meant::kObjectLine:
      return step.line_class == LineClass::kObject && (step.start_document || step.add_beacon) &&
             line.size() > kLinePrefixLength && !is_scan_space(line[0]);
    case Meant::kKeyword:
      return step.keyword;
    case Meant::kBlockLine:
      return step.line_class == LineClass::kContinuation && step.copy_tail &&
             text.substr(0, kLinePrefixLength) == kContinuationPrefix;
  }
  return false;
}

// Whether the word before a colon is digits (and the letters and spaces
// read as a slip of one), not a word such as "https:" or "Note:".
bool is_number_word(std::string_view word) {
  for (const char c : word.substr(0, word.size() - 1)) {
    if ((c < '0' || c > '9') && c != 'O' && c != 'o' && c != 'l' && c != ' ' && c != '\t') {
      return false;
    }
  }
  return true;
}

// Whether a line of free text reads as prose of its own, a sentence that
// starts with a capital letter, rather than as a block's line written
// without its prefix: a table's row, a list's item, an element set, a
// sentence's wrapped end in lower case, a word alone.
bool is_prose(std::string_view line) {
  const std::string_view text = trimmed(line);
  if (text.empty() || text[0] < 'A' || text[0] > 'Z') return false;
  return text.find(' ') != std::string_view::npos;
}

// The end marker of a telex or packet message, "NNNN" or "/EX", alone on
// its line: where a message ends, a block or a section may end too.
bool is_message_end(std::string_view text) {
  text = trimmed(text);
  return text == "NNNN" || text == "/EX" || text == "/ex";
}

// A line as a line of the open block: the usual prefix before its text.
std::string as_block_line(std::string_view line) {
  return std::string(kContinuationPrefix) + std::string(trimmed(line));
}

// Whether a continuation line, once copied, loses none of its text.
bool has_usual_start(std::string_view line) {
  return line.substr(0, kLinePrefixLength) == kContinuationPrefix;
}

// A continuation line with the usual prefix before its text.
std::string as_usual_continuation(std::string_view line) {
  const size_t colon = line.find(':');
  return as_block_line(line.substr(colon + 1));
}

// Whether `text` is the first line of an element set of object `number`
// ("1 23455U 94089A ...").
bool is_element_set_of(std::string_view text, int32_t number) {
  if (text.size() < 8 || (text[0] != '1' && text[0] != '2') || text[1] != ' ') return false;
  int32_t value = 0;
  for (size_t i = 2; i < 7; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value == number && (text[0] == '1' ? text[7] >= 'A' && text[7] <= 'Z' : text[7] == ' ');
}

// The shapes of table rows and list items, the lines a bulletin's blocks
// hold that its writer may paste without their prefix: a cheap signature.
// A row starts with '|' and a space and is told apart by its count of '|';
// an item starts with one or two digits and ')' or '.', or with '-' or '*',
// then a space. Each needs a space after its marker, so that a block's line
// of that shape never takes the scan's fast path.
constexpr uint32_t kTableRow = 0x100;  // | its count of '|'
constexpr uint32_t kParenItem = 1;     // "2) text"
constexpr uint32_t kDotItem = 2;       // "2. text"
constexpr uint32_t kDashItem = 3;      // "- text"
constexpr uint32_t kStarItem = 4;      // "* text"

bool is_numbered(uint32_t shape) { return shape == kParenItem || shape == kDotItem; }

// The shape of `text` (a line's text, trimmed), 0 for none; `*number`: a
// numbered item's number.
uint32_t row_shape(std::string_view text, int* number) {
  if (text.size() < 3) return 0;
  const char c = text[0];
  if (c == '|') {
    if (!is_scan_space(text[1])) return 0;
    // At most 161 of them: a line is read in pieces of 161 characters.
    const auto bars = static_cast<uint32_t>(std::count(text.begin(), text.end(), '|'));
    return bars < 2 ? 0 : kTableRow | bars;
  }
  if (c == '-' || c == '*') {
    if (!is_scan_space(text[1])) return 0;
    return c == '-' ? kDashItem : kStarItem;
  }
  size_t digits = 0;
  int value = 0;
  while (digits < 3 && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits > 2 || text.size() < digits + 3) return 0;
  const char mark = text[digits];
  if ((mark != ')' && mark != '.') || !is_scan_space(text[digits + 1])) return 0;
  *number = value;
  return mark == ')' ? kParenItem : kDotItem;
}

Diagnostic at_line(WarningKind kind, int64_t line, std::string text) {
  Diagnostic diagnostic;
  diagnostic.kind = kind;
  diagnostic.line = line;
  diagnostic.lines.push_back({line, line});
  diagnostic.text = std::move(text);
  return diagnostic;
}

// Whether a keyword near miss is written in French: "balise", or a first
// word "Frequence(s)" or with an accent.
bool is_french_keyword(std::string_view text) {
  std::string folded;
  for (const char c : text) folded += fold_case(c);
  if (folded.find("BALISE") != std::string::npos) return true;
  const std::string first = folded.substr(0, folded.find_first_of(" \t:("));
  if (first.empty() || first[0] != 'F') return false;
  for (const char c : first) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return first.size() >= 2 &&
         (first.compare(first.size() - 2, 2, "CE") == 0 ||
          (first.size() >= 3 && first.compare(first.size() - 3, 3, "CES") == 0));
}

// Adds the edit of line `line` to a span's `fixes` while they are few
// enough to be offered (see kMaxFixes).
void add_fix(std::vector<LineFix>* fixes, LineFix::Action action, int64_t line, std::string text) {
  if (fixes->size() <= kMaxFixes) fixes->push_back({action, line, std::move(text)});
}

}  // namespace

// ---- The one place that tells.

bool MisplacedLineWatch::telling(WarningKind kind, int64_t line) {
  // Told in the order of their lines: lost lines waiting for their count
  // before a warning about a later line.
  if (block_end_.lost != 0 && block_end_.outside_run && block_end_.first_lost < line &&
      kind != WarningKind::kContinuationNotCopied) {
    close_block_end(true);
  }
  if (elsewhere_.line != 0 && elsewhere_.line < line) close_elsewhere();
  if (rows_.first != 0 && rows_.complete && rows_.first < line) close_shaped_rows();
  return warnings_.count(kind);
}

void MisplacedLineWatch::tell(const Diagnostic& diagnostic) {
  if (telling(diagnostic.kind, diagnostic.line)) warnings_.show(diagnostic);
}

// ---- The line's way through the watchers.

void MisplacedLineWatch::odd_piece(const LineStep& step, ScanMode mode_before, bool valid_before,
                                   const ScanState& state, std::string_view line,
                                   int64_t line_number, bool later_piece, bool ends) {
  if (pending_ & kHeld) release_held(step, mode_before, later_piece);
  // A row cut into pieces is none: its fix would replace the whole line.
  if (later_piece && rows_.last == line_number) rows_.first = 0;
  if (later_piece || !ends) {
    long_piece(step, mode_before, valid_before, state, line, line_number, later_piece);
  }
}

bool MisplacedLineWatch::in_run(const LineStep& step, const ScanState& state, std::string_view line,
                                int64_t line_number, bool ends) {
  if ((pending_ & kLongLine) && ends) close_long_line();
  if (!(pending_ & kRun)) return false;
  if (extends_run(step, state, line)) {
    ++run_.count;
    run_.last = line_number;
    if (run_.kind == RunKind::kBlockEnded && block_end_.line != 0) {
      if (step.line_class == LineClass::kOther) {
        add_fix(&run_.fixes, LineFix::Action::kReplace, line_number, as_block_line(line));
        note_free_line(line_number, line);
      } else {
        note_lost_line(line_number, true);
      }
    } else if (run_.kind == RunKind::kBlockEnded && step.line_class == LineClass::kOther) {
      add_fix(&run_.fixes, LineFix::Action::kReplace, line_number, as_block_line(line));
    }
    if (step.line_class == LineClass::kContinuation &&
        (run_.kind == RunKind::kBlockEnded || run_.kind == RunKind::kBlockAsEntry)) {
      note_run_continuation(line_number, line);
    }
    block_line_ = BlockLine::kNone;
    return true;
  }
  close_run();
  return false;
}

void MisplacedLineWatch::observe(const LineStep& step, ScanMode mode_before, bool valid_before,
                                 const ScanState& state, std::string_view line, int64_t line_number,
                                 bool later_piece) {
  const BlockLine block_line = block_line_;
  block_line_ = BlockLine::kNone;
  const bool counted = (pending_ & kCounted) != 0;
  pending_ &= static_cast<uint8_t>(~kCounted);
  switch (step.line_class) {
    case LineClass::kBlank:
      if (candidate_.waiting.line != 0) close_keyword_near_miss();
      blank_line();
      if (mode_before == ScanMode::kBeacons) section_cut(line_number, std::string_view());
      return;
    case LineClass::kContinuation:
      if (counted && step.copy_tail && cut_.line != 0 && !cut_.counted.empty()) {
        // Its lines follow it: a block's title, as meant.
        cut_.counted.pop_back();
        cut_.entry.pop_back();
        pending_ &= static_cast<uint8_t>(~kCutDocument);
      } else if (cut_.line != 0 && step.copy_tail && !cut_.counted.empty() && !later_piece &&
                 open_line_ == cut_.counted.back()) {
        // After a blank line, into the document an entry opened: lost with it.
        if (cut_.copied_first == 0) cut_.copied_first = line_number;
        cut_.copied_last = line_number;
        cut_.copied_into = open_document_;
      }
      if (step.copy_tail) {
        block_line_ = BlockLine::kContinuation;
        // Before the line feed (a piece's last but one: no matter). A bare
        // colon copies no text: a paragraph's end, after which anything goes.
        last_copied_end_ =
            trimmed(line.substr(step.word_start + 1)).empty() ? '.' : line[line.size() - 2];
        if (!later_piece) note_row_shape(trimmed(line.substr(step.word_start + 1)), line_number);
      }
      if (near_.line != 0 && !step.copy_tail) {
        // Under a near miss, which answers for it.
        if (!later_piece) {
          if (near_.count++ == 0) near_.first = line_number;
          near_.last = line_number;
          if (!has_usual_start(line)) {
            add_fix(&near_.fixes, LineFix::Action::kReplace, line_number,
                    as_usual_continuation(line));
          }
        }
        return;
      }
      if (state.mode != ScanMode::kDocuments) {
        // Inside a section it changes nothing: no entry.
        if (!later_piece) section_continuation(state, line, line_number);
        return;
      }
      // A piece of a long line is told of as such.
      if (later_piece) return;
      if (section_after_document_) {
        continuation_elsewhere(step.copy_tail, line_number);
      } else if (block_end_.line != 0 && !step.copy_tail) {
        note_lost_line(line_number, false);
        if (!has_usual_start(line)) {
          add_fix(&block_end_.fixes, LineFix::Action::kReplace, line_number,
                  as_usual_continuation(line));
        }
      }
      return;
    case LineClass::kObject:
      if (near_.line != 0) close_near_miss();
      if (step.start_document | step.add_beacon) saw_object(state.object_number);
      year_in_block_ = false;
      year_chain_.clear();
      if (step.start_document) {
        if (rows_.first != 0) close_shaped_rows();
        block_line_ = BlockLine::kTitle;
        pending_ &= static_cast<uint8_t>(~kCutDocument);
        if (candidate_.size != 0 || cut_.line != 0 || candidate_.waiting.line != 0) {
          object_as_block(line, line_number);
        }
        if (block_end_.lost != 0) close_block_end();
        if (!block_end_.paragraph.empty()) {
          block_end_.paragraph.clear();
          block_end_.paragraph_lines = 0;
        }
        if (elsewhere_.line != 0) close_elsewhere();
        open_block(state.object_number, line_number);
      } else if (step.add_beacon) {
        entry_line_ = line_number;
      } else {
        rows_.complete = true;
        if (candidate_.waiting.line != 0) close_keyword_near_miss();
        invalid_object(step, mode_before, valid_before, line, line_number, later_piece);
      }
      return;
    case LineClass::kOther:
      if (near_.line != 0) close_near_miss();
      if (step.keyword || later_piece || near_miss_start(line[step.word_start]) != kNumberStart) {
        year_in_block_ = false;
        year_chain_.clear();
      }
      if (step.keyword) {
        if (rows_.first != 0) close_shaped_rows();
        if (elsewhere_.line != 0) close_elsewhere();
        if (candidate_.waiting.line != 0) close_keyword_near_miss();
        if (block_end_.line != 0) close_block_end();
        close_cut_section();
        candidate_.size = 0;
        section_after_document_ = true;
        section_line_ = line_number;
        return;
      }
      if (mode_before == ScanMode::kDocuments) {
        if (valid_before) {
          end_block(line_number, line, false, later_piece, std::string_view(), !later_piece);
        } else if (block_end_.line != 0 && !section_after_document_) {
          note_free_line(line_number, line);
        }
      }
      if (rows_.shapes_copied && mode_before == ScanMode::kDocuments) {
        shaped_free_line(valid_before, later_piece, line.substr(step.word_start), line_number);
      }
      if (later_piece) return;
      if (const uint8_t start = near_miss_start(line[step.word_start]);
          start != 0 &&
          other_line(start, step, mode_before, valid_before, state, line, line_number)) {
        // Told as a near miss: no row of a paragraph of rows.
        if (rows_.last == line_number) rows_.first = 0;
        return;
      }
      if (valid_before && mode_before == ScanMode::kDocuments &&
          is_element_set_of(line.substr(step.word_start), open_document_)) {
        // The block's own element set.
        open_run(RunKind::kBlockEnded, line.substr(step.word_start), line_number);
        run_.title_only = block_line == BlockLine::kTitle;
      } else if (mode_before == ScanMode::kDocuments && may_go_on(block_line)) {
        // Free text straight after a block's title, or after a copied line
        // whose sentence it may go on with.
        after_block(block_line, step, line, line_number);
      } else if (mode_before == ScanMode::kBeacons &&
                 looks_like_beacon_entry(line.substr(step.word_start)) &&
                 !is_message_end(line.substr(step.word_start))) {
        // An entry without its number; a heading or a sentence is none.
        open_run(RunKind::kNoEntry, line.substr(step.word_start), line_number);
      }
      // A run told from here tells of the rows too.
      if ((pending_ & kRun) != 0 && rows_.first == line_number) rows_.first = 0;
      return;
  }
}

// ---- Long lines.

void MisplacedLineWatch::long_piece(const LineStep& step, ScanMode mode_before, bool valid_before,
                                    const ScanState& state, std::string_view line,
                                    int64_t line_number, bool later_piece) {
  const bool ends = line.back() == '\n';
  if (!later_piece) {
    // The first piece of a long line (or the bulletin's last line, which
    // has no line feed).
    long_ = LongLine();
    long_.line = line_number;
    pending_ |= kLongLine;
    long_.document = !step.copy_tail       ? 0
                     : step.start_document ? state.object_number
                                           : open_document_;
    long_.open_end = step.copy_tail;
    return;
  }
  // Said where the split changes what is filed.
  const bool inside =
      mode_before == ScanMode::kBeacons || (valid_before && mode_before == ScanMode::kDocuments);
  if (inside || step.line_class == LineClass::kObject || step.keyword) long_.told = true;
  if (long_.document == 0) return;
  const size_t bytes = line.size() - (ends ? 1 : 0);
  size_t lost = bytes;
  if (step.copy_tail && !step.start_document) {
    lost = std::min(bytes, kLinePrefixLength);
    long_.open_end = !ends;
  }
  long_.lost_bytes += static_cast<int64_t>(lost);
  // A character is its first byte: a UTF-8 continuation byte is none.
  for (size_t i = 0; i < lost; ++i) {
    long_.lost_characters += (static_cast<unsigned char>(line[i]) & 0xc0) != 0x80;
  }
}

void MisplacedLineWatch::close_long_line() {
  pending_ &= static_cast<uint8_t>(~kLongLine);
  if (!long_.told || !telling(WarningKind::kLineSplit, long_.line)) return;
  std::string text =
      "line of 161 bytes or more before its line feed: read in pieces of at most 161 bytes, "
      "each taken as a line of its own";
  if (long_.document != 0 && long_.lost_bytes != 0) {
    const int64_t characters = long_.lost_characters;
    text += "; " + std::to_string(characters) + (characters == 1 ? " character" : " characters");
    if (characters != long_.lost_bytes) text += " (" + std::to_string(long_.lost_bytes) + " bytes)";
    text += " of it not copied into " + document_file_name(long_.document);
    if (long_.open_end) text += ", whose line from it has no line end";
  }
  warnings_.show(at_line(WarningKind::kLineSplit, long_.line, std::move(text)));
}

// ---- Held frequencies.

void MisplacedLineWatch::hold_missing_frequency(int32_t object_number, int64_t line_number,
                                                std::string_view line, bool later_piece) {
  pending_ |= kHeld;
  held_.size = std::min(line.size(), sizeof held_.text);
  std::memcpy(held_.text, line.data(), held_.size);
  held_.object = object_number;
  held_.line = line_number;
  held_.first_piece = !later_piece;
}

void MisplacedLineWatch::release_held(const LineStep& step, ScanMode mode_before,
                                      bool later_piece) {
  pending_ &= static_cast<uint8_t>(~kHeld);
  if (mode_before == ScanMode::kBeacons && step.line_class == LineClass::kContinuation &&
      !later_piece) {
    // A block's object line read as an entry: the block's warning tells.
    dropped_line_ = held_.line;
    return;
  }
  warn_missing_frequency(held_.object, held_.line, std::string_view(held_.text, held_.size),
                         warnings_, held_.first_piece);
}

// ---- Lost prefixes.

void MisplacedLineWatch::lost_characters(const LineStep& step, int64_t line_number,
                                         std::string_view line) {
  std::string shape;
  std::string text;
  if (step.line_class == LineClass::kContinuation) {
    // What the first six bytes hold besides spacing and the colon that
    // makes the line a continuation line (which may stand indented).
    const size_t colon = step.word_start;
    if (colon + 1 >= kLinePrefixLength) return;
    std::string_view lost = trimmed(line.substr(colon + 1, kLinePrefixLength - colon - 1));
    if (lost.empty()) return;
    // The spacing between the colon and the text is the slip's shape.
    const size_t text_at = static_cast<size_t>(lost.data() - line.data());
    shape.assign(line.data(), text_at);
    // A cut character is quoted whole: the document line starts inside it.
    size_t end = std::min(kLinePrefixLength, line.size());
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) ++end;
    const bool inside = end > kLinePrefixLength;
    lost = trimmed(line.substr(text_at, end - text_at));
    const std::string_view spacing = line.substr(colon + 1, text_at - colon - 1);
    if (spacing.find('\t') != std::string_view::npos) {
      text = "continuation line loses " +
             quoted_with_tabs(line.substr(colon + 1, end - colon - 1)) +
             " (a document line starts at the line's seventh byte, and a tab is one byte)";
    } else if (inside) {
      text = "continuation line loses " + quoted(lost) +
             " (a document line starts at the line's seventh byte, here inside a character)";
    } else {
      text = "continuation line loses " + quoted(lost) +
             " (a document line starts at its seventh character)";
    }
  } else {
    // An object line: its number and colon are the prefix, unless it is
    // indented.
    if (!is_scan_space(line[0])) return;
    const size_t number_at = line.find_first_not_of(" \t\v\f\r");
    shape.assign(line.data(), std::min(number_at, line.size()));
    text = "indented object line: its document line starts at its seventh character, " +
           quoted(trimmed(line_tail(line)));
  }
  if (shape != lost_.shape) {
    close_lost_streak();
    lost_.shape = shape;
    lost_.like = line_number;
  }
  if (lost_.told < kToldOfOneShape) {
    ++lost_.told;
    Diagnostic told = at_line(WarningKind::kCharactersLost, line_number, std::move(text));
    // The line as it should be: the usual prefix, then all of its text.
    const std::string fixed = step.line_class == LineClass::kContinuation
                                  ? as_usual_continuation(line)
                                  : std::string(trimmed(line));
    if (files_as_meant(
            fixed, ScanMode::kDocuments, true,
            step.line_class == LineClass::kContinuation ? Meant::kBlockLine : Meant::kObjectLine)) {
      told.fixes.push_back({LineFix::Action::kReplace, line_number, fixed});
    }
    tell(std::move(told));
    return;
  }
  if (lost_.more++ == 0) lost_.more_line = line_number;
  lost_.last = line_number;
  if (step.line_class == LineClass::kContinuation) {
    add_fix(&lost_.fixes, LineFix::Action::kReplace, line_number, as_usual_continuation(line));
  }
}

void MisplacedLineWatch::close_lost_streak() {
  LostStreak streak = std::move(lost_);
  lost_ = LostStreak();
  const int64_t more = streak.more;
  if (more == 0 || !telling(WarningKind::kCharactersLost, streak.more_line)) return;
  Diagnostic told = at_line(
      WarningKind::kCharactersLost, streak.more_line,
      (more == 1 ? "1 more line like line " + std::to_string(streak.like) +
                       " loses the text before its seventh character as that line does"
                 : std::to_string(more) + " more lines like line " + std::to_string(streak.like) +
                       ", up to line " + std::to_string(streak.last) +
                       ", lose the text before their seventh character as that line does") +
          " (a document line starts at a line's seventh character)");
  told.lines.back().last = streak.last;
  told.fixes = std::move(streak.fixes);
  warnings_.show(told);
}

// ---- Cut sections.

void MisplacedLineWatch::section_cut(int64_t line_number, std::string_view by) {
  // A section starts at a keyword line, which closed the cut before.
  cut_ = CutSection();
  cut_.line = line_number;
  cut_.by = by;
  cut_.blank_since = by.empty();
}

void MisplacedLineWatch::close_cut_section() {
  if (cut_.line == 0) return;
  pending_ &= static_cast<uint8_t>(~kCutDocument);
  CutSection cut = std::move(cut_);
  cut_ = CutSection();
  const int64_t entries = static_cast<int64_t>(cut.counted.size());
  if (entries == 0 || !telling(WarningKind::kSectionCut, cut.counted.front())) return;
  const bool all_entries = std::find(cut.entry.begin(), cut.entry.end(), false) == cut.entry.end();
  std::string text =
      "the beacon section ended at line " + std::to_string(cut.line) +
      (cut.by.empty() ? ", a blank line" : ", " + quoted(cut.by) + " (no valid object number)") +
      ": " + std::to_string(entries);
  const char* with = all_entries ? " with a frequency" : "";
  text += entries == 1 ? std::string(" object line") + with +
                             " from here on is filed as a documentation block, not a beacon "
                             "entry"
                       : std::string(" object lines") + with +
                             " from here on are filed as documentation blocks, not beacon "
                             "entries";
  if (cut.copied_first != 0) {
    text += "; the continuation lines from line " + std::to_string(cut.copied_first) +
            " on are copied into " + document_file_name(cut.copied_into);
  }
  Diagnostic told = at_line(WarningKind::kSectionCut, cut.counted.front(), std::move(text));
  told.lines.back().last = std::max(cut.counted.back(), cut.copied_last);
  // A keyword line before them makes them entries again (and the lines
  // copied after them would go elsewhere: no fix then).
  if (all_entries && !cut.broken && cut.copied_first == 0) {
    told.fixes.push_back({LineFix::Action::kInsert, cut.counted.front(), "Beacon frequency:"});
  }
  warnings_.show(told);
}

// ---- Keyword near misses.

// An entry under a keyword line written another way is told of there, not
// as one of the cut section's. Before the next blank line, every object line
// after a section cut by an object line counts.
void MisplacedLineWatch::object_as_block(std::string_view line, int64_t line_number) {
  const bool entry = looks_like_beacon_entry(line);
  // Read as an entry, the line stores its frequency without a word.
  const auto clean = [&] {
    Warnings quiet(nullptr);
    BeaconTable table;
    try {
      const int32_t number = (line[0] - '0') * 10000 + (line[1] - '0') * 1000 +
                             (line[2] - '0') * 100 + (line[3] - '0') * 10 + (line[4] - '0');
      return add_beacon_line(table, number, line_number, line, quiet, true) && quiet.total() == 0;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  if (candidate_.waiting.line != 0) {
    // Before the next blank line, a line of the section it was meant to
    // open; a title among them would be read as an entry too.
    candidate_.waiting.lines.back().last = line_number;
    if (!entry || !clean()) candidate_.waiting.fixes.clear();
    return;
  }
  if (candidate_.size != 0 && !entry) candidate_.title_before = true;
  if (candidate_.size != 0 && entry) {
    const std::string_view candidate = trimmed(std::string_view(candidate_.text, candidate_.size));
    candidate_.size = 0;
    close_cut_section();
    // The keyword it was meant as: the French one for a French word.
    const bool french = is_french_keyword(candidate);
    const std::string keyword = french ? "Frequence balise:" : "Beacon frequency:";
    Diagnostic& told = candidate_.waiting;
    told = at_line(WarningKind::kKeywordNearMiss, candidate_.line,
                   quoted(candidate) +
                       " does not open a beacon section (the keyword lines are "
                       "'Beacon frequency:' and 'Frequence balise:')");
    told.lines.back().last = line_number;
    if (!candidate_.title_before && clean() &&
        files_as_meant(keyword, ScanMode::kDocuments, false, Meant::kKeyword)) {
      told.fixes.push_back({LineFix::Action::kReplace, candidate_.line, keyword});
    }
    return;
  }
  if (cut_.line != 0 && !(entry || !cut_.blank_since) && !cut_.counted.empty() &&
      !cut_.blank_after_last) {
    // A title right under them: the keyword line would make it an entry.
    cut_.broken = true;
  }
  if (cut_.line != 0 && (entry || !cut_.blank_since)) {
    cut_.broken = cut_.broken || (!cut_.counted.empty() && cut_.blank_after_last);
    cut_.blank_after_last = false;
    cut_.counted.push_back(line_number);
    cut_.entry.push_back(entry);
    cut_.broken = cut_.broken || !entry || !clean();
    pending_ |= kCounted | kCutDocument;
  }
}

void MisplacedLineWatch::close_keyword_near_miss() {
  Diagnostic told = std::move(candidate_.waiting);
  candidate_.waiting = Diagnostic();
  tell(std::move(told));
}

// ---- Object near misses.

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

void MisplacedLineWatch::hold_object_near_miss(std::string_view line, size_t word_start,
                                               int64_t line_number, ScanMode mode_before,
                                               bool valid_before, const std::string& reason,
                                               const std::string& fixed_number, bool ends_section,
                                               bool year) {
  if (near_.line != 0) close_near_miss();
  near_ = NearMiss();
  near_.line = line_number;
  near_.year = year;
  const std::string_view word = line.substr(word_start);
  const size_t colon = word.find(':');
  near_.start = word.substr(0, colon + 1);
  near_.reason = reason;
  near_.effect = effect(mode_before, valid_before, ends_section);
  near_.mode_before = mode_before;
  near_.valid_before = valid_before;
  near_.inside_block = mode_before == ScanMode::kDocuments && open_document_ != 0 &&
                       !section_after_document_ && (valid_before || (year && year_in_block_));
  year_in_block_ = year && near_.inside_block;
  std::string_view rest = word.substr(colon + 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  if (year && near_.inside_block) {
    // A year heading inside a block: a line of the block.
    near_.fixed = std::string(kContinuationPrefix) + std::string(trimmed(line));
  } else if (!fixed_number.empty()) {
    std::string digits;
    for (const char c : near_.start) {
      if (c != ' ' && c != '\t' && c != ':') digits += c;
    }
    // A space is no digit: the number is sure.
    const bool spaced = reason.rfind("a space", 0) == 0;
    const std::string meant = spaced ? fixed_number : meant_number(digits, fixed_number);
    near_.sure = !meant.empty();
    near_.fixed = (near_.sure ? meant : fixed_number) + ':' + std::string(rest);
    if (near_.sure) saw_object(std::stoi(meant));
  }
}

std::string MisplacedLineWatch::meant_number(std::string_view digits,
                                             const std::string& fixed) const {
  if (seen(std::stoi(fixed))) return fixed;
  std::string found;
  int found_count = 0;
  const auto consider = [&](const std::string& number) {
    if (number.size() != 5 || number.find_first_not_of("0123456789") != std::string::npos) return;
    if (!seen(std::stoi(number)) || number == found) return;
    found = number;
    ++found_count;
  };
  std::string mapped(digits);
  for (char& c : mapped) c = c == 'l' ? '1' : (c == 'O' || c == 'o') ? '0' : c;
  for (size_t at = 0; at < digits.size(); ++at) {
    const bool letter = digits[at] < '0' || digits[at] > '9';
    if (digits.size() == 5 && letter) {
      // A letter for another digit than the one it looks like.
      for (char d = '0'; d <= '9'; ++d) consider(mapped.substr(0, at) + d + mapped.substr(at + 1));
    }
    if (digits.size() == 6) consider(mapped.substr(0, at) + mapped.substr(at + 1));
  }
  if (digits.size() == 4) {
    for (size_t at = 0; at <= 4; ++at) {
      for (char d = '0'; d <= '9'; ++d) consider(mapped.substr(0, at) + d + mapped.substr(at));
    }
  }
  return found_count == 1 ? found : std::string();
}

void MisplacedLineWatch::close_near_miss() {
  NearMiss near = std::move(near_);
  near_ = NearMiss();
  if (near.year && near.count == 0) return;  // a year, as like as not
  // Its fix is its own: a line of the block would not file what follows.
  if (block_end_.line == near.line) block_end_.fixable = false;
  if (block_end_.paragraph_lines != 0 && block_end_.paragraph_last == near.line) {
    if (block_end_.paragraph.back().line == near.line) block_end_.paragraph.pop_back();
    --block_end_.paragraph_lines;
  }
  if (!telling(WarningKind::kObjectNearMiss, near.line)) return;
  Diagnostic told = at_line(WarningKind::kObjectNearMiss, near.line, std::string());
  const bool as_line = near.year && near.inside_block;
  // The fix, read by the line rule: a line of the block, or an object line.
  if (!near.fixed.empty() &&
      files_as_meant(near.fixed, near.mode_before, near.valid_before || as_line,
                     as_line ? Meant::kBlockLine : Meant::kObjectLine)) {
    // After another year heading of the block, with that one's fix: the
    // block goes on only with both.
    if (as_line) told.fixes = year_chain_;
    told.fixes.push_back({LineFix::Action::kReplace, near.line, near.fixed});
    for (LineFix& fix : near.fixes) told.fixes.push_back(std::move(fix));
    if (as_line) year_chain_ = told.fixes;
  }
  if (as_line) {
    told.text =
        quoted(near.start) + " is not an object line (a year before a colon): " + near.effect;
  } else {
    std::string reason = near.reason;
    const std::string head = reason.substr(0, reason.find(':'));
    const std::string number = near.fixed.substr(0, near.fixed.find(':'));
    if (!near.fixed.empty() && (!near.sure || told.fixes.empty())) {
      // No sure number, or a line the line rule refuses: no fix offered.
      told.fixes.clear();
      reason = head + ", where an object number has five digits: '" + number +
               ":' if it is object " + std::to_string(std::stoi(number));
    } else if (!near.fixed.empty() && reason.find("'" + number + ":'") == std::string::npos) {
      reason = head + ": write '" + number + ":'";
    }
    told.text = quoted(near.start) + " is not an object line (" + reason + "): " + near.effect;
  }
  if (near.count != 0) {
    told.lines.push_back({near.first, near.last});
    told.text += near.count == 1 ? ", and the continuation line after it is not copied"
                                 : ", and the " + std::to_string(near.count) +
                                       " continuation lines after it are not copied";
  }
  if (as_line && !told.fixes.empty()) {
    told.text += " (as a line of the block, write it as " + quoted(near.fixed) + ")";
  }
  warnings_.show(told);
}

void MisplacedLineWatch::invalid_object(const LineStep& step, ScanMode mode_before,
                                        bool valid_before, std::string_view line,
                                        int64_t line_number, bool later_piece) {
  std::string_view start = line.substr(step.word_start);
  start = start.substr(0, start.find(':') + 1);
  if (mode_before == ScanMode::kBeacons) {
    section_cut(line_number, start);
  } else if (valid_before) {
    end_block(line_number, line, true, later_piece, start, !later_piece);
  } else if (block_end_.line != 0 && !section_after_document_) {
    note_free_line(line_number, line);
  }
  std::string reason;
  std::string fixed;
  if (!later_piece && near_miss_start(line[step.word_start]) == kNumberStart &&
      is_object_near_miss(line, &reason, nullptr, &fixed)) {
    hold_object_near_miss(line, step.word_start, line_number, mode_before, valid_before, reason,
                          fixed, true, false);
  }
}

bool MisplacedLineWatch::other_line(uint8_t start, const LineStep& step, ScanMode mode_before,
                                    bool valid_before, const ScanState& state,
                                    std::string_view line, int64_t line_number) {
  if (start == kNumberStart) {
    std::string reason;
    std::string fixed;
    bool year_like = false;
    if (is_object_near_miss(line, &reason, &year_like, &fixed) || year_like) {
      // A year is told of when continuation lines follow it.
      hold_object_near_miss(line, step.word_start, line_number, mode_before, valid_before, reason,
                            fixed, false, year_like);
      return true;
    }
    return false;
  }
  // Told of when an object line that looks like a beacon entry follows.
  if (state.mode != ScanMode::kDocuments) return false;
  const std::string_view text = line.substr(step.word_start);
  if (!is_keyword_near_miss(text)) return false;
  candidate_.title_before = false;
  candidate_.size = std::min(text.size(), sizeof candidate_.text);
  std::memcpy(candidate_.text, text.data(), candidate_.size);
  candidate_.line = line_number;
  return true;
}

// ---- Blocks ended.

void MisplacedLineWatch::after_block(BlockLine block_line, const LineStep& step,
                                     std::string_view line, int64_t line_number) {
  const std::string_view text = line.substr(step.word_start);
  // A colon at the end of the copied line announces what follows.
  bool meant = block_line == BlockLine::kTitle || last_copied_end_ == ':';
  if (!meant) {
    // The sentence of the copied line goes on here: a word in lower case,
    // or a last word alone ("APRS.").
    meant = text[0] >= 'a' && text[0] <= 'z';
    if (!meant) {
      size_t at = 0;
      while (at < text.size() && !is_scan_space(text[at])) ++at;
      while (at < text.size() && is_scan_space(text[at])) ++at;
      meant = at == text.size();
    }
  }
  // The message's end line is none of the block's.
  if (!meant || is_message_end(text)) return;
  open_run(RunKind::kBlockEnded, text, line_number);
  run_.title_only = block_line == BlockLine::kTitle;
}

// ---- Lines of a section that are no entries; a block read as an entry.

void MisplacedLineWatch::section_continuation(const ScanState& state, std::string_view line,
                                              int64_t line_number) {
  if (entry_line_ != 0 && entry_line_ == line_number - 1) {
    open_run(RunKind::kBlockAsEntry, std::string_view(), entry_line_);
    run_.count = 1;
    run_.last = line_number;
    run_.document = state.object_number;
    run_.stored = dropped_line_ != entry_line_;
    note_run_continuation(line_number, line);
    return;
  }
  open_run(RunKind::kNoEntry, line, line_number);
}

// ---- Continuation lines elsewhere.

void MisplacedLineWatch::continuation_elsewhere(bool copied, int64_t line_number) {
  if (elsewhere_.line != 0) {
    elsewhere_.lines.back().last = line_number;
    return;
  }
  if (!copied || open_document_ == 0) {
    elsewhere_ = at_line(WarningKind::kContinuationNotCopied, line_number,
                         "continuation lines not filed from here on: no documentation block is "
                         "open after the beacon section at line " +
                             std::to_string(section_line_));
    return;
  }
  elsewhere_ = at_line(WarningKind::kContinuationMisfiled, line_number,
                       "continuation lines copied into " + document_file_name(open_document_) +
                           " from here on: it was opened at line " + std::to_string(open_line_) +
                           ", before the beacon section at line " + std::to_string(section_line_));
}

void MisplacedLineWatch::close_elsewhere() {
  Diagnostic told = std::move(elsewhere_);
  elsewhere_ = Diagnostic();
  tell(std::move(told));
}

// A continuation line of a run that its fix copies: its prefix made usual
// too, so that it loses nothing.
void MisplacedLineWatch::note_run_continuation(int64_t line_number, std::string_view line) {
  if (has_usual_start(line)) return;
  add_fix(&run_.fixes, LineFix::Action::kReplace, line_number, as_usual_continuation(line));
}

// ---- Blocks cut short.

void MisplacedLineWatch::note_free_line(int64_t line_number, std::string_view line) {
  // Prose among the lost lines leaves the fix to the writer.
  if (is_prose(line)) block_end_.paragraph_prose = true;
  add_fix(&block_end_.paragraph, LineFix::Action::kReplace, line_number, as_block_line(line));
  ++block_end_.paragraph_lines;
  block_end_.paragraph_last = line_number;
}

void MisplacedLineWatch::note_lost_line(int64_t line_number, bool in_told_run) {
  // The block's end tells of a paragraph of rows before the lost lines.
  rows_.first = 0;
  block_end_.free_lines += block_end_.paragraph_lines;
  block_end_.paragraph_lines = 0;
  if (block_end_.paragraph_prose) block_end_.fixable = false;
  block_end_.paragraph_prose = false;
  for (LineFix& fix : block_end_.paragraph) {
    add_fix(&block_end_.fixes, fix.action, fix.line, std::move(fix.text));
  }
  block_end_.paragraph.clear();
  if (block_end_.lost++ == 0) block_end_.first_lost = line_number;
  block_end_.last_lost = line_number;
  block_end_.outside_run = block_end_.outside_run || !in_told_run;
}

void MisplacedLineWatch::close_block_end(bool keep) {
  if (!keep && block_end_.lost == 0) {
    // The common end: nothing lost after it.
    block_end_.line = 0;
    block_end_.paragraph.clear();
    block_end_.paragraph_lines = 0;
    block_end_.paragraph_prose = false;
    return;
  }
  const int64_t ended = block_end_.line;
  const int64_t first_lost = block_end_.first_lost;
  const int64_t last_lost = block_end_.last_lost;
  const int64_t lost = block_end_.lost;
  const int64_t others = block_end_.free_lines;
  const bool outside_run = block_end_.outside_run;
  std::vector<LineFix> fixes = std::move(block_end_.fixes);
  block_end_.fixes.clear();
  block_end_.lost = 0;
  block_end_.free_lines = 0;
  block_end_.outside_run = false;
  const BlockEnd& end = block_end_;
  if (!keep) {
    block_end_.line = 0;
    block_end_.paragraph.clear();
    block_end_.paragraph_lines = 0;
    block_end_.paragraph_prose = false;
  }
  if (lost == 0 || !outside_run || !telling(WarningKind::kContinuationNotCopied, first_lost)) {
    return;
  }
  const std::string_view word(end.word, end.word_size);
  std::string what;
  if (end.by_piece) {
    what = ", a later piece of a line of 161 characters or more (read as a line of its own),";
  } else if (!end.by_object) {
    what = ", a line of free text,";
  } else if (is_number_word(word)) {
    what = ", an object line without a valid number,";
  } else {
    what = ", " + quoted(word) + " (a word and a colon, no object number),";
  }
  Diagnostic told =
      at_line(WarningKind::kContinuationNotCopied, first_lost,
              "continuation lines not copied from here on: line " + std::to_string(ended) + what +
                  " ended the block of " + document_file_name(open_document_));
  told.lines.back() = {ended, last_lost};
  // A line of prose that ended the block leaves the fix to the writer.
  const std::string_view ender(end.ender, end.ender_size);
  const bool fixable = end.fixable && (end.by_object || !is_prose(ender));
  if (fixable) {
    fixes.insert(fixes.begin(), {LineFix::Action::kReplace, ended,
                                 as_block_line(std::string_view(end.ender, end.ender_size))});
  }
  told.text +=
      "; " + std::to_string(lost) + (lost == 1 ? " continuation line" : " continuation lines");
  if (others > 0) {
    told.text += " and " + std::to_string(others) +
                 (others == 1 ? " more line of free text" : " more lines of free text");
  }
  told.text += lost == 1 && others <= 0 ? " after it is not copied" : " after it are not copied";
  bool fixed = fixable;
  for (LineFix& fix : fixes) {
    fixed = fixed && files_as_meant(fix.text, ScanMode::kDocuments, true, Meant::kBlockLine);
  }
  if (fixed) {
    told.fixes = std::move(fixes);
    told.text += " (a line of a block starts with ':     ')";
  }
  warnings_.show(told);
}

// ---- Shaped rows.

void MisplacedLineWatch::note_row_shape(std::string_view text, int64_t line_number) {
  int number = 0;
  const uint32_t shape = row_shape(text, &number);
  if (shape == 0) return;
  rows_.shapes_copied = true;
  rows_.shaped_line = line_number;
  rows_.shaped = shape;
  if (is_numbered(shape)) {
    rows_.item_shape = shape;
    rows_.item_number = number;
    rows_.item_block = open_line_;
  }
  for (const auto& copied : rows_.copied) {
    if (copied.first == shape) return;
  }
  rows_.copied.emplace_back(shape, line_number);
}

void MisplacedLineWatch::shaped_free_line(bool ends_block, bool later_piece, std::string_view text,
                                          int64_t line_number) {
  int number = 0;
  const uint32_t shape = later_piece ? 0 : row_shape(trimmed(text), &number);
  if (rows_.first != 0 && !rows_.complete) {
    // The paragraph goes on with a row of its shape (an item with the next
    // number), or is no paragraph of rows.
    if (shape != 0 && shape == rows_.shape && (!is_numbered(shape) || number == rows_.number + 1)) {
      rows_.last = line_number;
      rows_.number = number;
      add_fix(&rows_.fixes, LineFix::Action::kReplace, line_number, as_block_line(text));
    } else {
      rows_.first = 0;
    }
    return;
  }
  if (rows_.first != 0 || !ends_block || shape == 0 || section_after_document_) return;
  const auto copied =
      std::find_if(rows_.copied.begin(), rows_.copied.end(),
                   [shape](const std::pair<uint32_t, int64_t>& c) { return c.first == shape; });
  if (copied == rows_.copied.end()) return;
  // A list starts at 1, or goes on with the numbering of its block's items.
  const bool numbering_goes_on = is_numbered(shape) && rows_.item_block == open_line_ &&
                                 rows_.item_shape == shape && number == rows_.item_number + 1;
  if (is_numbered(shape) && number != 1 && !numbering_goes_on) return;
  rows_.goes_on =
      numbering_goes_on || (rows_.shaped_line == line_number - 1 && rows_.shaped == shape);
  rows_.first = line_number;
  rows_.last = line_number;
  rows_.complete = false;
  rows_.shape = shape;
  rows_.number = number;
  rows_.evidence = copied->second;
  rows_.document = open_document_;
  rows_.fixes.clear();
  rows_.fixes.push_back({LineFix::Action::kReplace, line_number, as_block_line(text)});
}

void MisplacedLineWatch::close_shaped_rows() {
  const int64_t first = rows_.first;
  rows_.first = 0;
  std::vector<LineFix> fixes = std::move(rows_.fixes);
  // A line alone after a blank line may be anything, a signature too.
  if (first == 0 || (rows_.last == first && !rows_.goes_on) ||
      !telling(WarningKind::kBlockEnded, first)) {
    return;
  }
  const int64_t more = rows_.last - first;
  std::string text =
      quoted_with_tabs(std::string_view(fixes.front().text).substr(kContinuationPrefix.size())) +
      " ends the block of " + document_file_name(rows_.document) + ": ";
  text += more == 0 ? "it is not copied"
                    : "it and the " + lines_text(more) + " after it are not copied";
  text += std::string(", though shaped like the ") +
          ((rows_.shape & kTableRow) != 0 ? "table row" : "list item") + " copied at line " +
          std::to_string(rows_.evidence) + " (a line of a block starts with ':     ')";
  Diagnostic told = at_line(WarningKind::kBlockEnded, first, std::move(text));
  told.lines.back().last = rows_.last;
  bool fixed = true;
  for (const LineFix& fix : fixes) {
    fixed = fixed && files_as_meant(fix.text, ScanMode::kDocuments, true, Meant::kBlockLine);
  }
  if (fixed) told.fixes = std::move(fixes);
  warnings_.show(told);
}

// ---- Runs.

void MisplacedLineWatch::open_run(RunKind kind, std::string_view first, int64_t line_number) {
  run_.kind = kind;
  pending_ |= kRun;
  first = trimmed(first);
  run_.first_size = std::min(first.size(), sizeof run_.first);
  if (run_.first_size != 0) std::memcpy(run_.first, first.data(), run_.first_size);
  run_.line = line_number;
  run_.count = 0;
  run_.document = open_document_;
  run_.title_only = false;
  run_.last = line_number;
  run_.fixes.clear();
}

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
  switch (run_.kind) {
    case RunKind::kBlockEnded:
      return state.mode == ScanMode::kDocuments &&
             ((step.line_class == LineClass::kOther && !step.keyword) ||
              (step.line_class == LineClass::kContinuation && !step.copy_tail));
    case RunKind::kNoEntry:
      return state.mode == ScanMode::kBeacons && !step.keyword &&
             (step.line_class == LineClass::kOther || step.line_class == LineClass::kContinuation);
    case RunKind::kBlockAsEntry:
      return state.mode == ScanMode::kBeacons && step.line_class == LineClass::kContinuation;
    case RunKind::kUnderNearMiss:
    case RunKind::kNone:
      break;
  }
  return false;
}

void MisplacedLineWatch::close_run() {
  const RunKind kind = run_.kind;
  run_.kind = RunKind::kNone;
  pending_ &= static_cast<uint8_t>(~kRun);
  const auto first = [this] {
    return quoted_with_tabs(std::string_view(run_.first, run_.first_size));
  };
  const int64_t more = run_.count;
  switch (kind) {
    case RunKind::kBlockEnded: {
      if (!telling(WarningKind::kBlockEnded, run_.line)) return;
      std::string text = first() + " ends the block of " + document_file_name(run_.document) +
                         (run_.title_only ? ", which holds only its title: " : ": ");
      text += more == 0 ? "it is not copied"
                        : "it and the " + lines_text(more) + " after it are not copied";
      text +=
          " (a line of a block starts with ':     '; put a blank line before text meant for no "
          "block)";
      Diagnostic told = at_line(WarningKind::kBlockEnded, run_.line, std::move(text));
      told.lines.back().last = run_.last;
      // The first line's fix, made from the text kept of it, before those
      // of the lines after it.
      if (std::string fix = as_block_line(std::string_view(run_.first, run_.first_size));
          files_as_meant(fix, ScanMode::kDocuments, true, Meant::kBlockLine)) {
        told.fixes.push_back({LineFix::Action::kReplace, run_.line, std::move(fix)});
      }
      for (LineFix& fix : run_.fixes) {
        if (files_as_meant(fix.text, ScanMode::kDocuments, true, Meant::kBlockLine)) {
          told.fixes.push_back(std::move(fix));
        }
      }
      run_.fixes.clear();
      warnings_.show(told);
      return;
    }
    case RunKind::kNoEntry: {
      if (!telling(WarningKind::kSectionNoEntry, run_.line)) return;
      std::string text = first() +
                         " in the beacon section is no beacon entry (an entry starts with its "
                         "five-digit object number and a colon): nothing filed";
      if (more != 0) text += ", nor from the " + lines_text(more) + " after it";
      Diagnostic told = at_line(WarningKind::kSectionNoEntry, run_.line, std::move(text));
      told.lines.back().last = run_.last;
      warnings_.show(told);
      return;
    }
    case RunKind::kBlockAsEntry: {
      if (!telling(WarningKind::kBlockAsEntry, run_.line)) return;
      std::string number = std::to_string(run_.document);
      number.insert(0, number.size() < 5 ? 5 - number.size() : 0, '0');
      std::string text = quoted(number + ':') +
                         " follows the beacon section without a blank line: read as a beacon "
                         "entry";
      if (!run_.stored) text += " that gives no frequency";
      text += more == 1 ? ", and its continuation line is"
                        : ", and its " + std::to_string(more) + " continuation lines are";
      Diagnostic told = at_line(WarningKind::kBlockAsEntry, run_.line, std::string());
      told.lines.back().last = run_.last;
      // An entry with its frequency for the document still open is an
      // entry and a note: a blank line after it copies the note there.
      const bool note = run_.stored && run_.document == open_document_;
      if (note) {
        text += " not copied (put a blank line after the entry to copy " +
                std::string(more == 1 ? "it" : "them") + " into " +
                document_file_name(open_document_) + ", opened at line " +
                std::to_string(open_line_) + ")";
        told.fixes.push_back({LineFix::Action::kInsert, run_.line + 1, std::string()});
      } else {
        text += " not copied (put a blank line before it to start a documentation block)";
        told.fixes.push_back({LineFix::Action::kInsert, run_.line, std::string()});
      }
      for (LineFix& fix : run_.fixes) told.fixes.push_back(std::move(fix));
      run_.fixes.clear();
      told.text = std::move(text);
      warnings_.show(told);
      return;
    }
    case RunKind::kUnderNearMiss:
    case RunKind::kNone:
      return;
  }
}

void MisplacedLineWatch::finish() {
  if (pending_ & kHeld) {
    pending_ &= static_cast<uint8_t>(~kHeld);
    warn_missing_frequency(held_.object, held_.line, std::string_view(held_.text, held_.size),
                           warnings_, held_.first_piece);
  }
  if (run_.kind != RunKind::kNone) close_run();
  if (rows_.first != 0) close_shaped_rows();
  if (near_.line != 0) close_near_miss();
  if (block_end_.line != 0) close_block_end();
  if (candidate_.waiting.line != 0) close_keyword_near_miss();
  if (elsewhere_.line != 0) close_elsewhere();
  if (pending_ & kLongLine) close_long_line();
  close_cut_section();
  close_lost_streak();
}

}  // namespace orbnote
