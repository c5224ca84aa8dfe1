#include "scanner/scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "common/board_files.h"
#include "platform/dos_text.h"
#include "scanner/words.h"

namespace orbnote {
namespace {

// The key is the first word, a space and at most 45 characters of the
// second word; a first word of 117 characters or more is the key alone. The
// scan needs only the key's length and a few of its characters, so it reads
// them from the line in place: the sixth, the first five, and for a keyword
// the whole key, which is 17 characters long.
constexpr std::string_view kKeywords[] = {"FREQUENCE BALISE:", "BEACON FREQUENCY:"};
constexpr size_t kKeywordLength = 17;
constexpr size_t kObjectDigits = 5;

char fold_case(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the line's first word (at `first`, of `first_size` characters,
// whitespace after it) and second word make a keyword key. Only a first word
// of 6 or 9 characters can.
bool is_keyword(std::string_view line, size_t first, size_t first_size) {
  for (std::string_view keyword : kKeywords) {
    if (keyword[first_size] != ' ') continue;
    size_t i = 0;
    while (i < first_size && fold_case(line[first + i]) == keyword[i]) ++i;
    if (i < first_size) continue;
    size_t second = first + first_size;
    while (second < line.size() && is_scan_space(line[second])) ++second;
    const size_t second_size = kKeywordLength - first_size - 1;
    if (line.size() - second < second_size) continue;
    if (second + second_size < line.size() && !is_scan_space(line[second + second_size])) continue;
    size_t j = 0;
    while (j < second_size && fold_case(line[second + j]) == keyword[first_size + 1 + j]) ++j;
    if (j == second_size) return true;
  }
  return false;
}

// The object number in the first five characters of a first word of five
// or more: 1 to 99999, or 0 when they are not all digits or are all '0'.
int32_t object_number(const char* first) {
  int32_t value = 0;
  for (size_t i = 0; i < kObjectDigits; ++i) {
    const char c = first[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The first six characters of a copied line are what a document does not
// get: the object number and its colon at the line's start, or a colon and
// five spaces. Tested in place, with a word's load for the spaces. A blank
// line has nothing to lose.
inline bool has_usual_prefix(LineClass line_class, std::string_view line) {
  if (line_class == LineClass::kContinuation) {
    uint32_t spaces;
    return line.size() >= kLinePrefixLength &&
           (std::memcpy(&spaces, line.data() + 1, sizeof spaces), spaces == 0x20202020u) &&
           line[5] == ' ';
  }
  return line_class != LineClass::kObject || !is_scan_space(line[0]);
}

// A copied line whose first six characters hold text: the document gets
// the line from its seventh character on, so that text is lost (or, on an
// indented object line, part of the number is copied).
[[gnu::cold, gnu::noinline]] void warn_lost_characters(const LineStep& step, int64_t line_number,
                                                       std::string_view line, Warnings& warnings) {
  if (step.line_class == LineClass::kContinuation) {
    std::string_view prefix = line.substr(1, kLinePrefixLength - 1);
    while (!prefix.empty() && is_scan_space(prefix.front())) prefix.remove_prefix(1);
    while (!prefix.empty() && is_scan_space(prefix.back())) prefix.remove_suffix(1);
    if (prefix.empty()) return;
    if (!warnings.count(WarningKind::kCharactersLost)) return;
    warnings.show_at(line_number, "continuation line loses " + quoted(prefix) +
                                      " (a document line starts at its seventh character)");
    return;
  }
  // An object line: its number and colon are the prefix, unless it is indented.
  if (!is_scan_space(line[0])) return;
  if (!warnings.count(WarningKind::kCharactersLost)) return;
  std::string_view tail = line_tail(line);
  while (!tail.empty() && is_scan_space(tail.back())) tail.remove_suffix(1);
  warnings.show_at(line_number,
                   "indented object line: its document line starts at its "
                   "seventh character, " +
                       quoted(tail));
}

}  // namespace

LineStep step_line(ScanState& state, std::string_view line) {
  LineStep step;
  ++state.line_count;
  const size_t n = line.size();
  size_t first = 0;
  size_t first_size = 0;
  // The key's sixth character: in the first word, the space that joins the
  // words, or in the second word (which must reach it).
  char sixth = 0;
  uint32_t spaces;
  if (n > 9 && line[0] == ':' &&
      (std::memcpy(&spaces, line.data() + 1, sizeof spaces), spaces == 0x20202020u) &&
      line[5] == ' ' && !is_scan_space(line[6]) && !is_scan_space(line[7]) &&
      !is_scan_space(line[8]) && !is_scan_space(line[9])) {
    // The usual continuation line, a colon and five spaces before its text:
    // the key is ':', a space and the text's first word.
    first_size = 1;
    sixth = line[9];
  } else {
    size_t i = 0;
    while (i < n && is_scan_space(line[i])) ++i;
    step.word_start = i;
    if (i == n) {
      step.line_class = LineClass::kBlank;
      state.mode = ScanMode::kDocuments;
      step.copy_tail = state.object_valid;
      return step;
    }
    first = i;
    while (i < n && !is_scan_space(line[i])) ++i;
    first_size = i - first;

    if ((first_size == 6 || first_size == 9) && is_keyword(line, first, first_size)) {
      step.keyword = true;
      state.mode = ScanMode::kBeacons;
    }

    if (first_size > kObjectDigits) {
      sixth = line[first + kObjectDigits];
    } else if (first_size < kObjectDigits) {
      size_t second = i;
      while (second < n && is_scan_space(line[second])) ++second;
      const size_t at = second + (kObjectDigits - 1 - first_size);
      size_t j = second;
      while (j <= at && j < n && !is_scan_space(line[j])) ++j;
      if (j > at) sixth = line[at];
    }
  }

  if (sixth == ':') {
    step.line_class = LineClass::kObject;
    // A first word of fewer than five characters puts the joining space
    // among the key's first five: no number.
    const int32_t number = first_size >= kObjectDigits ? object_number(line.data() + first) : 0;
    state.object_valid = number != 0;
    if (state.object_valid) {
      state.object_number = number;
    } else if (state.mode == ScanMode::kBeacons) {
      state.mode = ScanMode::kDocuments;
    }
    const bool documents = state.mode == ScanMode::kDocuments;
    step.start_document = state.object_valid && documents;
    step.add_beacon = state.object_valid && !documents;
    step.copy_tail = state.object_valid && documents;
  } else if (line[first] == ':') {
    step.line_class = LineClass::kContinuation;
    step.copy_tail = state.object_valid && state.mode == ScanMode::kDocuments;
  } else {
    step.line_class = LineClass::kOther;
    state.object_valid = false;
  }
  return step;
}

namespace {

// The upper-case form of a line's words for the near-miss test: ASCII
// letters folded, an e with an accent (UTF-8, Latin-1 or code page 437) as
// E, each run of whitespace one space; at most `kNearMissLength` characters.
// Sets `*used` to the characters of the line it took.
constexpr size_t kNearMissLength = 40;

// The character at `*i`, folded; moves `*i` past it (two bytes for an e
// with an accent in UTF-8).
char fold_near_miss_char(std::string_view line, size_t* i) {
  const unsigned char c = static_cast<unsigned char>(line[*i]);
  ++*i;
  if (c < 0x80) return fold_case(static_cast<char>(c));
  if (c == 0xc3 && *i < line.size()) {
    const unsigned char d = static_cast<unsigned char>(line[*i]);
    if (d == 0xa8 || d == 0xa9 || d == 0x88 || d == 0x89) {
      ++*i;
      return 'E';
    }
    return static_cast<char>(c);
  }
  if (c == 0xe8 || c == 0xe9 || c == 0xc8 || c == 0xc9 || c == 0x82 || c == 0x8a || c == 0x90) {
    return 'E';
  }
  return fold_case(static_cast<char>(c));
}

size_t fold_for_near_miss(std::string_view line, char* out, size_t* used) {
  size_t n = 0;
  bool space = true;  // drops leading whitespace
  size_t i = 0;
  while (i < line.size() && n < kNearMissLength) {
    if (is_scan_space(line[i])) {
      if (!space) out[n++] = ' ';
      space = true;
      ++i;
      continue;
    }
    out[n++] = fold_near_miss_char(line, &i);
    space = false;
  }
  *used = i;
  return n;
}

// The folded word at `*i` after whitespace, up to whitespace, a colon or a
// parenthesis; empty when it is longer than any keyword's word.
constexpr size_t kLongestKeywordWord = 18;

std::string_view folded_word(std::string_view line, size_t* i, char* out) {
  while (*i < line.size() && is_scan_space(line[*i])) ++*i;
  size_t n = 0;
  while (*i < line.size() && !is_scan_space(line[*i]) && line[*i] != ':' && line[*i] != '(') {
    if (n == kLongestKeywordWord) return std::string_view();
    out[n++] = fold_near_miss_char(line, i);
  }
  return std::string_view(out, n);
}

template <size_t N>
bool is_one_of(std::string_view word, const std::string_view (&words)[N]) {
  for (std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

constexpr std::string_view kBeaconWords[] = {"BEACON", "BEACONS"};
constexpr std::string_view kFrequencyWords[] = {"FREQUENCY", "FREQUENCIES", "FREQ", "FREQS",
                                                "FREQ."};
constexpr std::string_view kFrenchFrequencyWords[] = {"FREQUENCE", "FREQUENCES"};
constexpr std::string_view kFrenchBeaconWords[] = {"BALISE", "BALISES"};
constexpr std::string_view kGluedKeywords[] = {
    "BEACONFREQUENCY",    "BEACONFREQUENCIES", "BEACON-FREQUENCY",
    "BEACON-FREQUENCIES", "FREQUENCE-BALISE",  "FREQUENCES-BALISES",
};

bool is_keyword_word(std::string_view word) {
  return is_one_of(word, kBeaconWords) || is_one_of(word, kFrequencyWords) ||
         is_one_of(word, kFrenchFrequencyWords) || is_one_of(word, kFrenchBeaconWords) ||
         is_one_of(word, kGluedKeywords);
}

bool is_keyword_pair(std::string_view a, std::string_view b) {
  return (is_one_of(a, kBeaconWords) && is_one_of(b, kFrequencyWords)) ||
         (is_one_of(a, kFrequencyWords) && is_one_of(b, kBeaconWords)) ||
         (is_one_of(a, kFrenchFrequencyWords) && is_one_of(b, kFrenchBeaconWords));
}

bool is_french_keyword_triple(std::string_view a, std::string_view b, std::string_view c) {
  return is_one_of(a, kFrenchFrequencyWords) && (b == "DE" || b == "DES") &&
         is_one_of(c, kFrenchBeaconWords);
}

}  // namespace

bool is_keyword_near_miss(std::string_view line) {
  // The cheap test first: the first word, and the second when one comes
  // before a colon or a unit, are words of a keyword.
  char word[kLongestKeywordWord];
  size_t at = 0;
  if (!is_keyword_word(folded_word(line, &at, word))) return false;
  while (at < line.size() && is_scan_space(line[at])) ++at;
  if (at < line.size() && line[at] != ':' && line[at] != '(') {
    // Every keyword word starts with B or F, and DE with D: most sentences
    // that start with a keyword word end here, at the next word's first byte.
    const char start = fold_case(line[at]);
    if (static_cast<unsigned char>(start) < 0x80 && start != 'B' && start != 'F' && start != 'D') {
      return false;
    }
    const std::string_view second = folded_word(line, &at, word);
    if (!is_keyword_word(second) && second != "DE" && second != "DES") return false;
  }
  char folded[kNearMissLength];
  size_t used = 0;
  const size_t n = fold_for_near_miss(line, folded, &used);
  std::string_view text(folded, n);
  // The words up to a colon, when there is one: the rest of the line may be
  // anything, as on a keyword line. Without one, the words are the line.
  const size_t colon = text.find(':');
  const bool has_colon = colon != std::string_view::npos;
  if (has_colon) {
    text = text.substr(0, colon);
  } else {
    for (size_t i = used; i < line.size(); ++i) {
      if (!is_scan_space(line[i])) return false;  // longer than any keyword line: a sentence
    }
  }
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // A unit after the words: "Beacon frequency (MHz):".
  if (!text.empty() && text.back() == ')') {
    const size_t open = text.rfind('(');
    if (open == std::string_view::npos) return false;
    text = text.substr(0, open);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  }
  std::string_view words[4];
  size_t count = 0;
  while (!text.empty()) {
    if (count == 4) return false;
    const size_t space = text.find(' ');
    words[count++] = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  switch (count) {
    case 1:
      return is_keyword_word(words[0]);
    case 2:
      return is_keyword_pair(words[0], words[1]);
    case 3:
      // The keyword with one more word before the colon: "Beacon frequency list:".
      return is_french_keyword_triple(words[0], words[1], words[2]) ||
             (has_colon && is_keyword_pair(words[0], words[1]));
    case 4:
      return has_colon && is_french_keyword_triple(words[0], words[1], words[2]);
    default:
      return false;
  }
}

bool is_object_near_miss(std::string_view line, std::string* reason) {
  size_t i = 0;
  while (i < line.size() && is_scan_space(line[i])) ++i;
  const size_t begin = i;
  // The characters before the colon: digits, the letters O and l, spaces.
  constexpr size_t kMostBeforeColon = 9;
  constexpr size_t kMostDigits = 6;
  char number[kMostDigits];
  size_t count = 0;
  size_t letters = 0;
  bool spaced = false;
  for (; i < line.size() && line[i] != ':'; ++i) {
    const char c = line[i];
    if (i - begin == kMostBeforeColon) return false;
    if (c >= '0' && c <= '9') {
      if (count == kMostDigits) return false;
      number[count++] = c;
    } else if (c == 'O' || c == 'o' || c == 'l') {
      if (count == kMostDigits) return false;
      number[count++] = c == 'l' ? '1' : '0';
      ++letters;
    } else if (c == ' ' || c == '\t') {
      spaced = true;
    } else {
      return false;
    }
  }
  if (i == line.size() || count < 4 || count - letters < 3) return false;
  const std::string_view digits(number, count);
  if (count == 6) {
    *reason = "six digits: an object number has five";
    return true;
  }
  if (count == 4 && letters == 0 && digits >= "1900" && digits <= "2099") return false;  // a year
  const std::string fixed = (count == 4 ? "0" : "") + std::string(digits);
  if (fixed == "00000") {
    *reason = "00000 is no object number";
    return true;
  }
  if (spaced) {
    *reason = "a space inside the number or before its colon: write '" + fixed + ":'";
  } else if (letters > 0) {
    *reason = "a letter O or l among the digits: write '" + fixed + ":'";
  } else if (count == 4) {
    *reason = "four digits: write five, with leading zeros, '" + fixed + ":'";
  } else {
    return false;  // five digits and a colon: an object line
  }
  return true;
}

namespace {

// The first characters of the lines that may be near misses: a keyword's
// first letter, or a digit or a letter read as one.
constexpr uint8_t kKeywordStart = 1;
constexpr uint8_t kNumberStart = 2;

inline constexpr struct LineStarts {
  uint8_t kind[256] = {};
  constexpr LineStarts() {
    kind[static_cast<unsigned char>('B')] = kKeywordStart;
    kind[static_cast<unsigned char>('b')] = kKeywordStart;
    kind[static_cast<unsigned char>('F')] = kKeywordStart;
    kind[static_cast<unsigned char>('f')] = kKeywordStart;
    for (int c = '0'; c <= '9'; ++c) kind[c] = kNumberStart;
    kind[static_cast<unsigned char>('O')] = kNumberStart;
    kind[static_cast<unsigned char>('o')] = kNumberStart;
    kind[static_cast<unsigned char>('l')] = kNumberStart;
  }
} kLineStarts;

// Where lines went that look meant elsewhere: the warnings that need what
// came before a line (the document open, the line that ended a block or a
// section, a line that looks like a keyword line) and, for a beacon section
// cut short, what comes after it. Told of every line after its step, with
// the state before it; the cheap tests come first.
class PlaceWatch {
 public:
  explicit PlaceWatch(Warnings& warnings) : warnings_(warnings) {}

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
        if (const uint8_t start =
                kLineStarts.kind[static_cast<unsigned char>(line[step.word_start])];
            start != 0) {
          other_line(start, step, mode_before, valid_before, state, line, line_number);
        }
        return;
    }
  }

  // At the end of the bulletin.
  void finish() { close_cut_section(); }

 private:
  [[gnu::cold, gnu::noinline]] void keyword(int64_t line_number) {
    close_cut_section();
    candidate_size_ = 0;
    section_after_document_ = true;
    section_line_ = line_number;
  }

  // A beacon section ended at `line_number`: at a blank line (`by` empty) or
  // at the object line that starts with `by`.
  [[gnu::cold, gnu::noinline]] void section_cut(int64_t line_number, std::string_view by) {
    close_cut_section();
    cut_line_ = line_number;
    cut_by_ = by;
    cut_entries_ = 0;
    cut_first_ = 0;
  }

  void close_cut_section() {
    if (cut_line_ == 0) return;
    const int64_t line = cut_line_;
    cut_line_ = 0;
    if (cut_entries_ == 0 || !warnings_.count(WarningKind::kSectionCut)) return;
    std::string text = "the beacon section ended at line " + std::to_string(line) +
                       (cut_by_.empty() ? ", a blank line"
                                        : ", " + quoted(cut_by_) + " (no valid object number)") +
                       ": " + std::to_string(cut_entries_);
    text += cut_entries_ == 1
                ? " object line with a frequency from here on is filed as a documentation block, "
                  "not a beacon entry"
                : " object lines with a frequency from here on are filed as documentation "
                  "blocks, not beacon entries";
    warnings_.show_at(cut_first_, text);
  }

  // A valid object line that opens a document while a section was cut
  // short or a line that looks like a keyword line waits. An entry under a
  // keyword line written another way is told of there, not as one of the
  // cut section's.
  [[gnu::cold, gnu::noinline]] void object_as_block(std::string_view line, int64_t line_number) {
    const bool entry = looks_like_beacon_entry(line);
    if (candidate_size_ != 0) {
      const std::string_view candidate(candidate_, candidate_size_);
      candidate_size_ = 0;
      if (entry) {
        close_cut_section();
        if (!warnings_.count(WarningKind::kKeywordNearMiss)) return;
        std::string_view text = candidate;
        while (!text.empty() && is_scan_space(text.back())) text.remove_suffix(1);
        warnings_.show_at(candidate_line_,
                          quoted(text) +
                              " does not open a beacon section (the keyword lines are "
                              "'Beacon frequency:' and 'Frequence balise:')");
        return;
      }
    }
    if (cut_line_ != 0 && entry) {
      if (cut_entries_++ == 0) cut_first_ = line_number;
    }
  }

  // What a line that is no object line did in place of one.
  std::string effect(ScanMode mode_before, bool valid_before, bool ends_section) const {
    if (mode_before == ScanMode::kBeacons) {
      return ends_section ? "it ended the beacon section" : "nothing filed";
    }
    if (valid_before && open_document_ != 0) {
      return "it ended the block of " + document_file_name(open_document_);
    }
    return "nothing filed";
  }

  // Told of, the line answers for the continuation lines after it too.
  void warn_object_near_miss(std::string_view line, size_t word_start, int64_t line_number,
                             const std::string& reason, const std::string& effect) {
    continuation_warned_ = true;
    if (!warnings_.count(WarningKind::kObjectNearMiss)) return;
    std::string_view start = line.substr(word_start);
    start = start.substr(0, start.find(':') + 1);
    warnings_.show_at(line_number,
                      quoted(start) + " is not an object line (" + reason + "): " + effect);
  }

  [[gnu::cold, gnu::noinline]] void invalid_object(const LineStep& step, ScanMode mode_before,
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
    if (!later_piece &&
        kLineStarts.kind[static_cast<unsigned char>(line[step.word_start])] == kNumberStart &&
        is_object_near_miss(line, &reason)) {
      warn_object_near_miss(line, step.word_start, line_number, reason,
                            effect(mode_before, valid_before, true));
    }
  }

  // A line of free text that starts like a keyword line or an object line.
  [[gnu::cold, gnu::noinline]] void other_line(uint8_t start, const LineStep& step,
                                               ScanMode mode_before, bool valid_before,
                                               const ScanState& state, std::string_view line,
                                               int64_t line_number) {
    if (start == kNumberStart) {
      std::string reason;
      if (is_object_near_miss(line, &reason)) {
        warn_object_near_miss(line, step.word_start, line_number, reason,
                              effect(mode_before, valid_before, false));
      }
      return;
    }
    // Told of when an object line that looks like a beacon entry follows.
    if (state.mode != ScanMode::kDocuments) return;
    const std::string_view text = line.substr(step.word_start);
    if (!is_keyword_near_miss(text)) return;
    candidate_size_ = std::min(text.size(), sizeof candidate_);
    std::memcpy(candidate_, text.data(), candidate_size_);
    candidate_line_ = line_number;
  }

  // A continuation line, copied or not, after its block ended or into a
  // document opened before a beacon section. Once per run of such lines.
  [[gnu::cold, gnu::noinline]] void continuation_elsewhere(bool copied, int64_t line_number) {
    if (continuation_warned_) return;
    continuation_warned_ = true;
    if (section_after_document_ && (!copied || open_document_ == 0)) {
      if (!warnings_.count(WarningKind::kContinuationNotCopied)) return;
      warnings_.show_at(line_number,
                        "continuation lines not filed from here on: no documentation block is "
                        "open after the beacon section at line " +
                            std::to_string(section_line_));
    } else if (section_after_document_) {
      if (!warnings_.count(WarningKind::kContinuationMisfiled)) return;
      const std::string name = document_file_name(open_document_);
      warnings_.show_at(line_number,
                        "continuation lines copied into " + name +
                            " from here on: it was opened at line " + std::to_string(open_line_) +
                            ", before the beacon section at line " + std::to_string(section_line_));
    } else {
      if (!warnings_.count(WarningKind::kContinuationNotCopied)) return;
      warnings_.show_at(line_number,
                        "continuation lines not copied from here on: line " +
                            std::to_string(block_end_line_) +
                            (block_end_object_ ? ", an object line without a valid number,"
                                               : ", a line of free text,") +
                            " ended the block of " + document_file_name(open_document_));
    }
  }

  Warnings& warnings_;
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

[[gnu::cold, gnu::noinline]] void warn_split_line(int64_t line_number, Warnings& warnings) {
  if (!warnings.count(WarningKind::kLineSplit)) return;
  warnings.show_at(line_number,
                   "line of 161 characters or more before its line feed: read in pieces of at "
                   "most 161 characters, each taken as a line of its own");
}

// Reads and handles lines up to the end of the source or the first failure.
// `*next_line` is the line of the file the next piece starts on, counted
// from 1 by line feeds.
Status scan_lines(platform::DosTextReader& reader, ScanState& state, DocumentWriter& documents,
                  BeaconTable& table, Warnings& warnings, bool* filed, int64_t* next_line) {
  PlaceWatch watch(warnings);
  bool piece_ended = true;  // the previous piece ended its line (or there was none)
  bool split_warned = false;
  for (;;) {
    std::string_view line;
    ORBNOTE_RETURN_IF_ERROR(reader.read_line(&line));
    if (line.empty()) {
      watch.finish();
      return Status::Ok();
    }
    const int64_t line_number = *next_line;
    const bool later_piece = !piece_ended;
    piece_ended = line.back() == '\n';
    *next_line += piece_ended;
    const ScanMode mode_before = state.mode;
    const bool valid_before = state.object_valid;
    const LineStep step = step_line(state, line);
    if (later_piece) {
      // A piece after the first of a line: said once per line, where the
      // split changes what is filed.
      const bool inside = mode_before == ScanMode::kBeacons ||
                          (valid_before && mode_before == ScanMode::kDocuments);
      if (!split_warned && (inside || step.line_class == LineClass::kObject || step.keyword)) {
        warn_split_line(line_number, warnings);
        split_warned = true;
      }
    } else {
      split_warned = false;
    }
    if (step.start_document) {
      *filed = true;
      ORBNOTE_RETURN_IF_ERROR(
          documents.start_document(state.object_number, state.line_count, line_number));
    }
    if (step.add_beacon) {
      try {
        add_beacon_line(table, state.object_number, line_number, line, warnings);
      } catch (const std::bad_alloc&) {
        return Status::NoMemory();
      }
    }
    if (step.copy_tail) {
      if (!has_usual_prefix(step.line_class, line)) {
        warn_lost_characters(step, line_number, line, warnings);
      }
      ORBNOTE_RETURN_IF_ERROR(documents.append_tail(line));
    }
    watch.line(step, mode_before, valid_before, state, line, line_number, later_piece);
  }
}

}  // namespace

Status scan_source(platform::File& source, ScanState& state, DocumentWriter& documents,
                   BeaconTable& table, Warnings& warnings) {
  platform::DosTextReader reader(&source);
  bool filed = false;
  int64_t next_line = 1;
  Status status = scan_lines(reader, state, documents, table, warnings, &filed, &next_line);
  if (status.ok()) {
    bool text = false;
    bool inside_line = false;
    // Only a warning depends on it: a read error here is no failure. The
    // Ctrl-Z stands on the line the next piece would have started.
    const bool looked = reader.text_after_end(&text, &inside_line).ok();
    if (looked && text && warnings.count(WarningKind::kTextAfterEnd)) {
      warnings.show_at(next_line, "a Ctrl-Z ends the bulletin here: the text after it is not read");
    }
    if (!filed && table.empty() && warnings.count(WarningKind::kNothingFiled)) {
      warnings.show(warnings.bulletin(),
                    "no documentation block and no beacon entry in " +
                        std::to_string(state.line_count) +
                        (state.line_count == 1 ? " line: nothing filed" : " lines: nothing filed"));
    }
  }
  // The blocks written stay written; one that the failure cut short goes.
  Status closed = status.ok() ? documents.close_document() : documents.abandon_document();
  (void)source.close();  // nothing was written to it: a failed close loses nothing
  return status.ok() ? closed : status;
}

}  // namespace orbnote
