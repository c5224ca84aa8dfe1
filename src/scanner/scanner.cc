#include "scanner/scanner.h"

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

// Reads and handles lines up to the end of the source or the first failure.
Status scan_lines(platform::DosTextReader& reader, ScanState& state, DocumentWriter& documents,
                  BeaconTable& table) {
  for (;;) {
    std::string_view line;
    ORBNOTE_RETURN_IF_ERROR(reader.read_line(&line));
    if (line.empty()) return Status::Ok();
    const LineStep step = step_line(state, line);
    if (step.start_document) {
      ORBNOTE_RETURN_IF_ERROR(documents.start_document(state.object_number, state.line_count));
    }
    if (step.add_beacon) {
      try {
        add_beacon_line(table, state.object_number, line, state.line_count);
      } catch (const std::bad_alloc&) {
        return Status::NoMemory();
      }
    }
    if (step.copy_tail) ORBNOTE_RETURN_IF_ERROR(documents.append_tail(line));
  }
}

}  // namespace

Status scan_source(platform::File& source, ScanState& state, DocumentWriter& documents,
                   BeaconTable& table) {
  platform::DosTextReader reader(&source);
  Status status = scan_lines(reader, state, documents, table);
  // What was written stays written, also when the scan stops on a failure.
  Status closed = documents.close_document();
  (void)source.close();  // nothing was written to it: a failed close loses nothing
  return status.ok() ? closed : status;
}

}  // namespace orbnote
