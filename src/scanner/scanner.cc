#include "scanner/scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "common/board_files.h"
#include "common/branch_hints.h"
#include "platform/dos_text.h"
#include "scanner/misplaced_lines.h"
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
// The usual prefix of a continuation line: a colon and five spaces.
constexpr char kUsualPrefix[] = ":     ";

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

// == The fast path's tests: a few loads and compares of bytes in place.

// Whether the line starts with the usual prefix of a continuation line, a
// colon and five spaces. The line holds at least six characters.
inline bool starts_with_usual_prefix(std::string_view line) {
  return std::memcmp(line.data(), kUsualPrefix, kLinePrefixLength) == 0;
}

// The four bytes at `p` as one word, in the machine's byte order; four
// spaces read the same in either order.
inline uint32_t load_four(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline bool four_spaces_at(const char* p) { return load_four(p) == 0x20202020u; }

// Whether the four characters at `p` are printable: no whitespace and no
// control character (a line with those takes the general path, which knows
// them). One test for the four, without a branch for each.
inline bool four_printable(const char* p) {
  const auto printable = [](char c) -> unsigned { return static_cast<unsigned char>(c) > ' '; };
  return (printable(p[0]) & printable(p[1]) & printable(p[2]) & printable(p[3])) != 0;
}

// The usual continuation line, the most frequent of all: the usual prefix,
// then text whose first four characters are printable. Its key is ':', a
// space and the text's first word, whose fourth character (the line's
// tenth, kUsualKeySixth) is the key's sixth.
inline bool is_usual_continuation(std::string_view line) {
  return line.size() > 9 && starts_with_usual_prefix(line) && four_printable(line.data() + 6);
}
constexpr size_t kUsualKeySixth = 9;

// The first six characters of a copied line are what a document does not
// get: the object number and its colon at the line's start, or a colon and
// five spaces. A continuation line loses nothing of its text when its
// characters 1 to 5 are spaces (the first is its colon, or whitespace
// before a colon further on). A blank line has nothing to lose.
inline bool has_usual_prefix(LineClass line_class, std::string_view line) {
  if (line_class == LineClass::kContinuation) {
    return line.size() >= kLinePrefixLength && four_spaces_at(line.data() + 1) && line[5] == ' ';
  }
  return line_class != LineClass::kObject || !is_scan_space(line[0]);
}

// step_line's body, inlined into the scan's loop. The rule, for each line
// (the key is the first word, a space and the second word):
//   no word at all             blank line: the mode becomes documents
//   the key is a keyword       the mode becomes beacons; classified on
//   the key's sixth is ':'     object line: its number is valid when the
//                              key's first five characters are digits, not
//                              all '0'; a valid one starts a document in
//                              documents mode, gives a beacon entry in
//                              beacons mode, and an invalid one ends the
//                              section
//   the key's first is ':'     continuation line
//   anything else              other line: the object is no longer valid
// The tail of an object, continuation or blank line is copied while the
// object is valid in documents mode.
[[gnu::always_inline]] inline LineStep classify_line(ScanState& state, std::string_view line) {
  LineStep step;
  ++state.line_count;
  size_t first = 0;
  size_t first_size = 0;
  char sixth = 0;
  if (ORBNOTE_LIKELY(is_usual_continuation(line))) {
    step.usual_prefix = true;
    if (line[kUsualKeySixth] != ':') {
      step.line_class = LineClass::kContinuation;
      step.copy_tail = state.object_valid & (state.mode == ScanMode::kDocuments);
      return step;
    }
    first_size = 1;
    sixth = ':';
  } else {
    const size_t n = line.size();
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
    // Both keywords start with B or F (folded) and have a first word of 6
    // or 9 characters: most lines end the test at their first byte.
    if ((first_size == 6 || first_size == 9) &&
        ((line[first] | 0x20) == 'b' || (line[first] | 0x20) == 'f') &&
        is_keyword(line, first, first_size)) {
      step.keyword = true;
      state.mode = ScanMode::kBeacons;
    }
    // The key's sixth character: in the first word, the space that joins
    // the words (none), or in the second word, which must reach it.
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
    step.copy_tail = state.object_valid & (state.mode == ScanMode::kDocuments);
  } else {
    step.line_class = LineClass::kOther;
    state.object_valid = false;
  }
  return step;
}

}  // namespace

LineStep step_line(ScanState& state, std::string_view line) { return classify_line(state, line); }

namespace {

// Reads and handles lines up to the end of the source or the first failure.
// `*next_line` is the line of the file the next piece starts on, counted
// from 1 by line feeds, when the source is read to its end.
Status scan_lines(platform::DosTextReader& reader, ScanState& state, DocumentWriter& documents,
                  BeaconTable& table, Warnings& warnings, bool* filed, int64_t* next_line) {
  MisplacedLineWatch watch(warnings);
  bool piece_ended = true;  // the previous piece ended its line (or there was none)
  int64_t next = *next_line;
  for (;;) {
    std::string_view line;
    if (Status read = reader.read_line(&line); !read.ok()) {
      *next_line = next;
      return read;
    }
    if (line.empty()) {
      *next_line = next;
      watch.finish();
      return Status::Ok();
    }
    const int64_t line_number = next;
    const bool later_piece = !piece_ended;
    piece_ended = line.back() == '\n';
    next += piece_ended;
    const ScanMode mode_before = state.mode;
    const bool valid_before = state.object_valid;
    const LineStep step = classify_line(state, line);
    if (ORBNOTE_LIKELY(step.usual_prefix & step.copy_tail & !later_piece & piece_ended)) {
      // Most lines of a bulletin: a whole continuation line copied into its
      // block. The watch has nothing to say of it unless it waits for
      // something.
      if (watch.takes_usual_copy(line)) {
        ORBNOTE_RETURN_IF_ERROR(documents.append_tail(line));
        continue;
      }
    }
    watch.piece(step, mode_before, valid_before, state, line, line_number, later_piece,
                piece_ended);
    if (step.start_document) {
      *filed = true;
      ORBNOTE_RETURN_IF_ERROR(
          documents.start_document(state.object_number, state.line_count, line_number));
    }
    if (step.add_beacon) {
      try {
        if (!add_beacon_line(table, state.object_number, line_number, line, warnings,
                             /*hold_missing=*/true, /*first_piece=*/!later_piece)) {
          watch.hold_missing_frequency(state.object_number, line_number, line, later_piece);
        }
      } catch (const std::bad_alloc&) {
        return Status::NoMemory();
      }
    }
    if (step.copy_tail) {
      if (!step.usual_prefix && !has_usual_prefix(step.line_class, line)) {
        watch.lost_characters(step, line_number, line);
      }
      ORBNOTE_RETURN_IF_ERROR(documents.append_tail(line));
    }
    watch.line(step, mode_before, valid_before, state, line, line_number, later_piece, piece_ended);
  }
}

}  // namespace

Status scan_source(platform::File& source, ScanState& state, DocumentWriter& documents,
                   BeaconTable& table, Warnings& warnings) {
  platform::DosTextReader reader(&source);
  documents.read_lines_from(&reader);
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
  documents.read_lines_from(nullptr);
  (void)source.close();  // nothing was written to it: a failed close loses nothing
  return status.ok() ? closed : status;
}

}  // namespace orbnote
