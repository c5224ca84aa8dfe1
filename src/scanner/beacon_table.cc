#include "scanner/beacon_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "common/board_files.h"
#include "common/console.h"
#include "platform/dos_text.h"
#include "scanner/words.h"

namespace orbnote {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t skip_digits(std::string_view text, size_t i) {
  while (i < text.size() && is_digit(text[i])) ++i;
  return i;
}

}  // namespace

double parse_decimal(std::string_view text) {
  size_t length = 0;
  return parse_decimal(text, &length);
}

double parse_decimal(std::string_view text, size_t* length) {
  *length = 0;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t integer_end = skip_digits(text, i);
  size_t digits = integer_end - i;
  i = integer_end;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction_end = skip_digits(text, i + 1);
    digits += fraction_end - (i + 1);
    i = fraction_end;
  }
  if (digits == 0) return 0.0;
  // An exponent counts only when a digit follows the 'e' and its sign.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && is_digit(text[j])) i = skip_digits(text, j);
  }
  // The prefix now has the plain form, which from_chars reads exactly (and
  // the same on every system), except for a leading '+' it does not take.
  const char* first = text.data();
  const char* last = text.data() + i;
  if (*first == '+') ++first;
  double value = 0.0;
  std::from_chars_result result = std::from_chars(first, last, value, std::chars_format::general);
  *length = i;
  if (result.ec != std::errc()) return 0.0;  // beyond the range of a double
  return value;
}

namespace {

// How a beacon line's frequency word reads.
struct FrequencyReading {
  std::string_view word;    // the last of the (at most three) words read; empty when none
  bool more_words = false;  // a word follows it that is never read
  double value = 0.0;
  size_t number_length = 0;  // the characters after the first that the number took
};

FrequencyReading read_frequency(std::string_view line) {
  FrequencyReading reading;
  size_t pos = 0;
  next_word(line, &pos);  // the object number and its colon
  for (int n = 0; n < 3; ++n) {
    std::string_view word = next_word(line, &pos);
    if (word.empty()) return reading;
    reading.word = word;
  }
  size_t after = pos;
  reading.more_words = !next_word(line, &after).empty();
  return reading;
}

void read_value(FrequencyReading& reading) {
  if (reading.word.empty()) return;
  // The first character (a band or mode letter, a parenthesis) is never part
  // of the number.
  const double value = parse_decimal(reading.word.substr(1), &reading.number_length);
  reading.value = std::isfinite(value) ? value : 0.0;
}

bool starts_like_a_number(char c) { return is_digit(c) || c == '.' || c == '+' || c == '-'; }

bool has_decimal_point(std::string_view word) { return word.find('.') != std::string_view::npos; }

std::string read_as(const FrequencyReading& reading) {
  return "frequency word " + quoted(reading.word) + " read as " +
         console::three_decimals(reading.value);
}

// The amateur-satellite bands, in kHz, first and last included: a number
// without a decimal point in one of them is a frequency in kHz.
struct Band {
  int64_t first;
  int64_t last;
};
constexpr Band kSatelliteBandsKhz[] = {
    {29300, 29550},     {144000, 146000},   {435000, 438000},
    {1260000, 1270000}, {2400000, 2450000}, {10450000, 10500000},
};

bool in_satellite_band_khz(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return false;
  int64_t khz = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    khz = khz * 10 + (c - '0');
  }
  return std::any_of(std::begin(kSatelliteBandsKhz), std::end(kSatelliteBandsKhz),
                     [khz](const Band& band) { return khz >= band.first && khz <= band.last; });
}

// "437051" (kHz) as "437.051" (MHz).
std::string megahertz(std::string_view khz_digits) {
  std::string text(khz_digits.substr(0, khz_digits.size() - 3));
  text += '.';
  text += khz_digits.substr(khz_digits.size() - 3);
  return text;
}

// How a frequency word reads as its writer meant it: the number from its
// first character on when that starts a number, with a decimal comma for a
// point, in MHz where it was written in kHz; with what was dropped after it.
struct MeantNumber {
  std::string number;  // with its decimal point; empty: no frequency in the word
  bool kilohertz = false;
  std::string_view after;  // the characters after the number
};

// The bytes of the character before a frequency word's number: more than
// one for a UTF-8 character, of which the reading skips only the first.
size_t letter_bytes(std::string_view word) {
  const size_t length = utf8_length(word, 0);
  return length == 0 ? 1 : length;
}

MeantNumber meant_number(std::string_view word) {
  MeantNumber meant;
  if (word.empty()) return meant;
  const std::string_view rest = word.substr(starts_like_a_number(word[0]) ? 0 : letter_bytes(word));
  size_t length = 0;
  parse_decimal(rest, &length);
  if (length == 0) return meant;
  // A plus sign says nothing: the number as it would be written has none.
  const size_t sign = rest[0] == '+' ? 1 : 0;
  meant.number = std::string(rest.substr(sign, length - sign));
  meant.after = rest.substr(length);
  const bool plain_digits = meant.number.find_first_not_of("0123456789") == std::string::npos;
  if (plain_digits && meant.after.size() > 1 && meant.after[0] == ',' && is_digit(meant.after[1])) {
    const size_t fraction = skip_digits(meant.after, 1);
    meant.number += '.';
    meant.number += meant.after.substr(1, fraction - 1);
    meant.after = meant.after.substr(fraction);
  } else if (plain_digits && in_satellite_band_khz(meant.number)) {
    meant.kilohertz = true;
    meant.number = megahertz(meant.number);
  }
  // Digits alone ("1" of "1-45.8") are no frequency anyone wrote.
  if (meant.number.find('.') == std::string::npos) meant.number.clear();
  return meant;
}

// The frequency word as it would be written for `meant`: the writer's
// letter (or a B where the word starts with the number) before the number,
// a closing parenthesis kept after it.
std::string written_word(std::string_view word, const MeantNumber& meant) {
  const bool own_letter = !starts_like_a_number(word[0]) && letter_bytes(word) == 1;
  std::string text(1, own_letter ? word[0] : 'B');
  text += meant.number;
  if (word[0] == '(' && meant.after == ")") text += ')';
  return text;
}

// The bulletin line as the text form of a fix gives it: its line end apart.
std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// Whether `line` is a bulletin line whole, as the reader gives it: one that
// ends with its line feed, or one shorter than the most a read gives (the
// last line of a file without a line end).
bool whole_line(std::string_view line) {
  return !line.empty() && (line.back() == '\n' || line.size() < platform::DosTextReader::kMaxLine);
}

// Whether `suggested`, read by the same rules, gives the entry meant: the
// frequency `meant` from a plain word, which no warning of this table names.
bool gives_entry(std::string_view suggested, std::string_view meant) {
  FrequencyReading reading = read_frequency(suggested);
  read_value(reading);
  if (reading.word.empty() || reading.value <= 0.0) return false;
  const std::string_view word = reading.word;
  const std::string_view rest = word.substr(1 + reading.number_length);
  if (starts_like_a_number(word[0]) || !(rest.empty() || (word[0] == '(' && rest == ")"))) {
    return false;
  }
  if (meant_number(word).kilohertz) return false;
  return reading.value == parse_decimal(meant);
}

// A fix of line `line_number` to `suggested`, when `line` is that line
// whole and `suggested` gives the entry meant; the text's "write it as"
// part, or nothing.
std::string offer_fix(Diagnostic& diagnostic, int64_t line_number, std::string_view line,
                      bool first_piece, std::string suggested, std::string_view meant,
                      std::string_view shown) {
  if (!first_piece || !whole_line(line) || !gives_entry(suggested, meant)) return "";
  diagnostic.fixes.push_back({LineFix::Action::kReplace, line_number, std::move(suggested)});
  return "write it as " + quoted_whole(shown);
}

// A unit or a mode word, which bulletins often write after the frequency.
bool is_unit_or_mode(std::string_view word) {
  constexpr std::string_view kWords[] = {"MHZ", "KHZ", "GHZ", "HZ",  "CW",  "FM",
                                         "AM",  "USB", "LSB", "SSB", "FSK", "AFSK"};
  if (word.size() > 4) return false;
  char folded[4];
  for (size_t i = 0; i < word.size(); ++i) folded[i] = fold_case(word[i]);
  const std::string_view up(folded, word.size());
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return w == up; });
}

// The first word after the object number, other than `word`, that holds a
// frequency-like number, or one in kHz; empty when there is none.
std::string_view frequency_elsewhere(std::string_view line, std::string_view word) {
  size_t pos = 0;
  next_word(line, &pos);  // the object number and its colon
  for (std::string_view w = next_word(line, &pos); !w.empty(); w = next_word(line, &pos)) {
    if (w.data() != word.data() && (looks_like_frequency(w) || meant_number(w).kilohertz)) {
      return w;
    }
  }
  return {};
}

// The beacon line with `number` as its frequency word: the object number,
// the word after it when that is not `number`, then the frequency word.
std::string line_with_frequency(std::string_view line, std::string_view number,
                                const std::string& written) {
  size_t pos = 0;
  next_word(line, &pos);  // the object number and its colon
  size_t head = pos;
  const std::string_view name = next_word(line, &pos);
  if (name.data() != number.data()) head = pos;
  std::string suggested(line.substr(0, head));
  suggested += ' ';
  suggested += written;
  return suggested;
}

void warn_no_frequency(std::string_view line, const FrequencyReading& reading,
                       int32_t object_number, int64_t line_number, Warnings& warnings,
                       bool first_piece) {
  if (!warnings.count(WarningKind::kFrequencyMissing)) return;
  Diagnostic diagnostic;
  diagnostic.kind = WarningKind::kFrequencyMissing;
  diagnostic.line = line_number;
  diagnostic.lines.push_back({line_number, line_number});
  std::string& text = diagnostic.text;
  std::string fix;
  if (reading.word.empty()) {
    text = "beacon line without a frequency word";
  } else {
    text = "no frequency in " + quoted(reading.word);
    std::string_view number = frequency_elsewhere(line, reading.word);
    const size_t letter = letter_bytes(reading.word);
    if (letter > 1 && !meant_number(reading.word).number.empty()) {
      // "é145.8": the reading skips one byte, and the number starts with
      // the rest of the character.
      text += " (" + quoted(reading.word.substr(0, letter)) + " is a character of " +
              std::to_string(letter) + " bytes, and only the first byte is skipped)";
      number = reading.word;
    } else if (is_unit_or_mode(reading.word)) {
      // The frequency stands before the unit: say where it is.
      text += " (a unit or mode word where the frequency is read";
      if (!number.empty()) text += "; the number is in " + quoted(number);
      text += ')';
    } else if (reading.more_words) {
      text += " (the third word after the object number; later words are never read)";
    }
    const MeantNumber meant = meant_number(number);
    if (!meant.number.empty()) {
      // Only the third word after the object number is read, and its first
      // character never is part of the number: the line as it would be
      // written, with the number as the word after the object's name.
      const std::string suggested =
          line_with_frequency(without_line_end(line), number, written_word(number, meant));
      fix =
          offer_fix(diagnostic, line_number, line, first_piece, suggested, meant.number, suggested);
    }
  }
  text += ": nothing stored for object " + std::to_string(object_number);
  if (!fix.empty()) text += "; " + fix;
  warnings.show(diagnostic);
}

// The warnings on a frequency that was stored: each way the word reads
// otherwise than it looks.
void warn_stored_frequency(std::string_view line, bool first_piece, const FrequencyReading& reading,
                           int64_t line_number, Warnings& warnings) {
  // One word, one warning: its first kind counts it, and the text gives
  // every way the word reads otherwise than it looks.
  const std::string_view word = reading.word;
  const bool first_character = starts_like_a_number(word[0]);
  const std::string_view rest = word.substr(1 + reading.number_length);
  const bool trailing = !rest.empty() && !(word[0] == '(' && rest == ")");
  const bool comma = trailing && rest.size() > 1 && rest[0] == ',' && is_digit(rest[1]);
  const bool negative = reading.value < 0;
  // A word with no other slip is read only for a kHz number: digits alone,
  // so its decimal point (all of it after its letter is the number) says
  // none at once.
  if (!first_character && !trailing && !negative && word.find('.') != std::string_view::npos) {
    return;
  }
  const MeantNumber meant = meant_number(word);
  if (!first_character && !trailing && !negative && !meant.kilohertz) return;
  const WarningKind kind = first_character   ? WarningKind::kFrequencyFirstCharacter
                           : comma           ? WarningKind::kFrequencyComma
                           : trailing        ? WarningKind::kFrequencyTrailing
                           : meant.kilohertz ? WarningKind::kFrequencyKilohertz
                                             : WarningKind::kFrequencyNegative;
  if (!warnings.count(kind)) return;
  std::string why;
  const auto add = [&why](const std::string& reason) {
    if (!why.empty()) why += "; ";
    why += reason;
  };
  if (first_character) add("its first character is never part of the number");
  if (comma) {
    add("a comma is no decimal point");
  } else if (trailing) {
    add(quoted(rest) + " is dropped");
  }
  if (meant.kilohertz) add("no decimal point: a frequency in kHz, " + meant.number + " MHz");
  if (negative) add("a negative frequency");
  Diagnostic diagnostic;
  diagnostic.kind = kind;
  diagnostic.line = line_number;
  diagnostic.lines.push_back({line_number, line_number});
  diagnostic.text = read_as(reading) + " (" + why + ")";
  if (!meant.number.empty()) {
    // The word as it would be written, in its place in the line.
    const std::string written = written_word(word, meant);
    const std::string_view whole = without_line_end(line);
    const size_t at = static_cast<size_t>(word.data() - line.data());
    std::string suggested(whole.substr(0, at));
    suggested += written;
    if (at + word.size() < whole.size()) suggested += whole.substr(at + word.size());
    const std::string fix =
        offer_fix(diagnostic, line_number, line, first_piece, suggested, meant.number, written);
    if (!fix.empty()) diagnostic.text += ": " + fix;
  }
  warnings.show(diagnostic);
}

}  // namespace

double beacon_frequency(std::string_view line) {
  FrequencyReading reading = read_frequency(line);
  read_value(reading);
  return reading.value;
}

bool looks_like_frequency(std::string_view word) {
  // At most one character before the number: a band or mode letter, a
  // parenthesis.
  size_t i = !word.empty() && !is_digit(word[0]) ? 1 : 0;
  const size_t integer = skip_digits(word, i);
  if (integer - i < 2 || integer + 1 >= word.size()) return false;
  if (word[integer] != '.' && word[integer] != ',') return false;
  return is_digit(word[integer + 1]);
}

bool looks_like_beacon_entry(std::string_view line) {
  size_t pos = 0;
  next_word(line, &pos);  // the object number and its colon
  for (;;) {
    const std::string_view word = next_word(line, &pos);
    if (word.empty()) return false;
    if (looks_like_frequency(word)) return true;
  }
}

void add_beacon_line(BeaconTable& table, int32_t object_number, std::string_view line) {
  Warnings none(nullptr);
  add_beacon_line(table, object_number, 0, line, none);
}

bool add_beacon_line(BeaconTable& table, int32_t object_number, int64_t line_number,
                     std::string_view line, Warnings& warnings, bool hold_missing,
                     bool first_piece) {
  FrequencyReading reading = read_frequency(line);
  read_value(reading);
  if (reading.value == 0.0) {
    if (hold_missing) return false;
    warn_no_frequency(line, reading, object_number, line_number, warnings, first_piece);
    return true;
  }
  table.push_back(BeaconEntry{object_number, reading.value, line_number});
  // A plain word: a letter, then the number and nothing else.
  const std::string_view word = reading.word;
  if (starts_like_a_number(word[0]) || 1 + reading.number_length != word.size() ||
      reading.value < 0 || !has_decimal_point(word)) {
    warn_stored_frequency(line, first_piece, reading, line_number, warnings);
  }
  return true;
}

void warn_missing_frequency(int32_t object_number, int64_t line_number, std::string_view line,
                            Warnings& warnings, bool first_piece) {
  FrequencyReading reading = read_frequency(line);
  warn_no_frequency(line, reading, object_number, line_number, warnings, first_piece);
}

void warn_replaced_frequencies(const BeaconTable& table, Warnings& warnings) {
  if (table.size() < 2) return;
  // The place of each entry's winner: its object's last entry. A large table
  // finds it through an array over the numbers a bulletin can give (1 to
  // 99999), a small one by sorting its places by object number.
  constexpr size_t kLargeTable = 16 * 1024;
  std::vector<uint32_t> winner(table.size());
  const bool direct = table.size() >= kLargeTable &&
                      std::all_of(table.begin(), table.end(), [](const BeaconEntry& entry) {
                        return entry.object_number >= 0 && entry.object_number < kObjectNumberLimit;
                      });
  if (direct) {
    std::vector<uint32_t> last(kObjectNumberLimit, 0);
    for (size_t i = 0; i < table.size(); ++i) {
      last[static_cast<size_t>(table[i].object_number)] = static_cast<uint32_t>(i);
    }
    for (size_t i = 0; i < table.size(); ++i) {
      winner[i] = last[static_cast<size_t>(table[i].object_number)];
    }
  } else {
    std::vector<uint32_t> order(table.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return table[a].object_number < table[b].object_number;
    });
    for (size_t end = order.size(); end > 0;) {
      const uint32_t last = order[end - 1];
      size_t begin = end;
      while (begin > 0 && table[order[begin - 1]].object_number == table[last].object_number) {
        winner[order[--begin]] = last;
      }
      end = begin;
    }
  }
  for (size_t i = 0; i < table.size(); ++i) {
    const BeaconEntry& entry = table[i];
    const BeaconEntry& later = table[winner[i]];
    if (winner[i] == i || later.frequency == entry.frequency) continue;
    if (!warnings.count(WarningKind::kFrequencyReplaced)) continue;
    Diagnostic diagnostic;
    diagnostic.kind = WarningKind::kFrequencyReplaced;
    diagnostic.line = entry.line_number;
    diagnostic.lines = {{entry.line_number, entry.line_number},
                        {later.line_number, later.line_number}};
    diagnostic.text = "frequency " + console::three_decimals(entry.frequency) + " for object " +
                      std::to_string(entry.object_number) + " is replaced by " +
                      console::three_decimals(later.frequency) + " from line " +
                      std::to_string(later.line_number) + " (the later line wins)";
    warnings.show(diagnostic);
  }
}

}  // namespace orbnote
