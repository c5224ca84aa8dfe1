#include "scanner/scanner.h"

#include <cstring>
#include <new>

#include "platform/dos_text.h"
#include "scanner/words.h"

namespace orbnote {
namespace {

// The key is the first word, a space and at most 45 characters of the
// second word; a first word of 117 characters or more is the key alone.
constexpr size_t kLongFirstWord = 117;
constexpr size_t kSecondWordInKey = 45;
constexpr std::string_view kKeywords[] = {"FREQUENCE BALISE:", "BEACON FREQUENCY:"};
constexpr size_t kKeywordLength = 17;
constexpr size_t kObjectDigits = 5;

// The key of a line, read in place rather than copied.
class Key {
 public:
  Key(std::string_view first, std::string_view second) : first_(first) {
    if (first.size() < kLongFirstWord) {
      second_ = second.substr(0, kSecondWordInKey);
      size_ = first.size() + 1 + second_.size();
    } else {
      size_ = first.size();
    }
  }

  size_t size() const { return size_; }
  // The character at `i` < size().
  char operator[](size_t i) const {
    if (i < first_.size()) return first_[i];
    if (i == first_.size()) return ' ';
    return second_[i - first_.size() - 1];
  }

 private:
  std::string_view first_;
  std::string_view second_;
  size_t size_ = 0;
};

char fold_case(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_keyword(const Key& key) {
  if (key.size() != kKeywordLength) return false;
  for (std::string_view keyword : kKeywords) {
    size_t i = 0;
    while (i < kKeywordLength && fold_case(key[i]) == keyword[i]) ++i;
    if (i == kKeywordLength) return true;
  }
  return false;
}

// The object number in the key's first five characters: 1 to 99999, or 0
// when they are not all digits or are all '0'.
int32_t object_number(const Key& key) {
  int32_t value = 0;
  for (size_t i = 0; i < kObjectDigits; ++i) {
    char c = key[i];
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
[[gnu::cold, gnu::noinline]] void warn_lost_characters(const LineStep& step, const ScanState& state,
                                                       std::string_view line, Warnings& warnings) {
  if (step.line_class == LineClass::kContinuation) {
    std::string_view prefix = line.substr(1, kLinePrefixLength - 1);
    while (!prefix.empty() && is_scan_space(prefix.front())) prefix.remove_prefix(1);
    while (!prefix.empty() && is_scan_space(prefix.back())) prefix.remove_suffix(1);
    if (prefix.empty()) return;
    if (!warnings.count(WarningKind::kCharactersLost)) return;
    warnings.show_at(state.line_count, "continuation line loses " + quoted(prefix) +
                                           " (a document line starts at its seventh character)");
    return;
  }
  // An object line: its number and colon are the prefix, unless it is indented.
  if (!is_scan_space(line[0])) return;
  if (!warnings.count(WarningKind::kCharactersLost)) return;
  std::string_view tail = line_tail(line);
  while (!tail.empty() && is_scan_space(tail.back())) tail.remove_suffix(1);
  warnings.show_at(state.line_count,
                   "indented object line: its document line starts at its "
                   "seventh character, " +
                       quoted(tail));
}

}  // namespace

LineStep step_line(ScanState& state, std::string_view line) {
  LineStep step;
  ++state.line_count;
  size_t pos = 0;
  std::string_view first = next_word(line, &pos);
  if (first.empty()) {
    step.line_class = LineClass::kBlank;
    state.mode = ScanMode::kDocuments;
    step.copy_tail = state.object_valid;
    return step;
  }
  std::string_view second = next_word(line, &pos);
  const Key key(first, second);

  if (is_keyword(key)) {
    step.keyword = true;
    state.mode = ScanMode::kBeacons;
  }

  if (key.size() > kObjectDigits && key[kObjectDigits] == ':') {
    step.line_class = LineClass::kObject;
    const int32_t number = object_number(key);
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
  } else if (key[0] == ':') {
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
constexpr size_t kNearMissLength = 24;

size_t fold_for_near_miss(std::string_view line, char* out) {
  size_t n = 0;
  bool space = true;  // drops leading whitespace
  for (size_t i = 0; i < line.size() && n < kNearMissLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    char folded;
    if (is_scan_space(static_cast<char>(c))) {
      if (!space) out[n++] = ' ';
      space = true;
      continue;
    }
    if (c == 0xc3 && i + 1 < line.size()) {
      const unsigned char d = static_cast<unsigned char>(line[i + 1]);
      if (d == 0xa8 || d == 0xa9 || d == 0x88 || d == 0x89) {
        folded = 'E';
        ++i;
      } else {
        folded = static_cast<char>(c);
      }
    } else if (c == 0xe8 || c == 0xe9 || c == 0xc8 || c == 0xc9 || c == 0x82 || c == 0x8a ||
               c == 0x90) {
      folded = 'E';
    } else {
      folded = fold_case(static_cast<char>(c));
    }
    out[n++] = folded;
    space = false;
  }
  return n;
}

// Warns at a line that looks meant to open a beacon section but does not.
[[gnu::cold, gnu::noinline]] void warn_near_miss(const ScanState& state, std::string_view line,
                                                 Warnings& warnings) {
  size_t i = 0;
  while (i < line.size() && is_scan_space(line[i])) ++i;
  const char c = fold_case(line[i]);  // the line has a word: i < line.size()
  if (c != 'B' && c != 'F') return;
  if (!is_keyword_near_miss(line)) return;
  if (!warnings.count(WarningKind::kKeywordNearMiss)) return;
  std::string_view text = line.substr(i);
  while (!text.empty() && is_scan_space(text.back())) text.remove_suffix(1);
  warnings.show_at(state.line_count, quoted(text) +
                                         " does not open a beacon section (the keyword lines are "
                                         "'Beacon frequency:' and 'Frequence balise:')");
}

// Whether a line that starts with `c` may be a keyword near miss: a keyword's
// first letter, or whitespace before the first word.
inline bool may_be_near_miss(char c) {
  const char folded = static_cast<char>(c & ~0x20);  // ASCII letters to capitals
  return folded == 'B' || folded == 'F' || is_scan_space(c);
}

[[gnu::cold, gnu::noinline]] void warn_split_line(const ScanState& state, Warnings& warnings) {
  if (!warnings.count(WarningKind::kLineSplit)) return;
  warnings.show_at(state.line_count,
                   "line of 161 characters or more before its line feed: read "
                   "in pieces from line " +
                       std::to_string(state.line_count + 1) +
                       " on, each taken as a line of its own");
}

// Reads and handles lines up to the end of the source or the first failure.
Status scan_lines(platform::DosTextReader& reader, ScanState& state, DocumentWriter& documents,
                  BeaconTable& table, Warnings& warnings, bool* filed) {
  int64_t cut_line = 0;     // the previous line, when it was cut from a longer one
  int64_t last_piece = -1;  // the cut piece before it
  for (;;) {
    std::string_view line;
    ORBNOTE_RETURN_IF_ERROR(reader.read_line(&line));
    if (line.empty()) return Status::Ok();
    if (cut_line != 0) {
      // More of the physical line follows its piece: said once per physical
      // line, at its first piece.
      if (cut_line != last_piece + 1) warn_split_line(state, warnings);
      last_piece = cut_line;
      cut_line = 0;
    }
    if (line.size() == platform::DosTextReader::kMaxLine && line.back() != '\n') {
      cut_line = state.line_count + 1;
    }
    const LineStep step = step_line(state, line);
    if (step.start_document) {
      *filed = true;
      ORBNOTE_RETURN_IF_ERROR(documents.start_document(state.object_number, state.line_count));
    }
    if (step.add_beacon) {
      try {
        add_beacon_line(table, state.object_number, state.line_count, line, warnings);
      } catch (const std::bad_alloc&) {
        return Status::NoMemory();
      }
    }
    if (step.copy_tail) {
      if (!has_usual_prefix(step.line_class, line)) {
        warn_lost_characters(step, state, line, warnings);
      }
      ORBNOTE_RETURN_IF_ERROR(documents.append_tail(line));
    } else if (step.line_class == LineClass::kOther && !step.keyword && may_be_near_miss(line[0])) {
      warn_near_miss(state, line, warnings);
    }
  }
}

}  // namespace

bool is_keyword_near_miss(std::string_view line) {
  char folded[kNearMissLength];
  const size_t n = fold_for_near_miss(line, folded);
  std::string_view text(folded, n);
  // The words up to a colon, when there is one: the rest of the line may be
  // anything, as on a keyword line.
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    text = text.substr(0, colon);
  } else if (n == kNearMissLength) {
    return false;  // longer than any keyword: a sentence
  }
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  static constexpr std::string_view kNearMisses[] = {
      "BEACON FREQUENCY",    "BEACON FREQUENCIES", "BEACONS FREQUENCY", "BEACONS FREQUENCIES",
      "BEACON FREQ",         "BEACON FREQS",       "BEACON FREQ.",      "BEACONFREQUENCY",
      "FREQUENCE BALISE",    "FREQUENCES BALISE",  "FREQUENCE BALISES", "FREQUENCES BALISES",
      "FREQUENCE DE BALISE", "FREQUENCY BEACON",   "BEACON-FREQUENCY",  "FREQUENCE-BALISE",
  };
  for (std::string_view near_miss : kNearMisses) {
    if (text == near_miss) return true;
  }
  return false;
}

Status scan_source(platform::File& source, ScanState& state, DocumentWriter& documents,
                   BeaconTable& table, Warnings& warnings) {
  platform::DosTextReader reader(&source);
  bool filed = false;
  Status status = scan_lines(reader, state, documents, table, warnings, &filed);
  if (status.ok()) {
    bool text = false;
    bool inside_line = false;
    // Only a warning depends on it: a read error here is no failure.
    const bool looked = reader.text_after_end(&text, &inside_line).ok();
    if (looked && text && warnings.count(WarningKind::kTextAfterEnd)) {
      warnings.show_at(state.line_count + (inside_line ? 0 : 1),
                       "a Ctrl-Z ends the bulletin here: the text after it is not read");
    }
    if (!filed && table.empty() && warnings.count(WarningKind::kNothingFiled)) {
      warnings.show(warnings.bulletin(),
                    "no documentation block and no beacon entry in " +
                        std::to_string(state.line_count) +
                        (state.line_count == 1 ? " line: nothing filed" : " lines: nothing filed"));
    }
  }
  // What was written stays written, also when the scan stops on a failure.
  Status closed = documents.close_document();
  (void)source.close();  // nothing was written to it: a failed close loses nothing
  return status.ok() ? closed : status;
}

}  // namespace orbnote
