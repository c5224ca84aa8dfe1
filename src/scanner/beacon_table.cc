#include "scanner/beacon_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "common/board_files.h"
#include "common/console.h"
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

std::string read_as(const FrequencyReading& reading) {
  return "frequency word " + quoted(reading.word) + " read as " +
         console::three_decimals(reading.value);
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

// The word before the frequency word, among those read, that holds a
// frequency-like number; empty when there is none.
std::string_view frequency_before(std::string_view line, std::string_view word) {
  size_t pos = 0;
  next_word(line, &pos);  // the object number and its colon
  std::string_view found;
  for (std::string_view w = next_word(line, &pos); !w.empty() && w.data() < word.data();
       w = next_word(line, &pos)) {
    if (looks_like_frequency(w)) found = w;
  }
  return found;
}

void warn_no_frequency(std::string_view line, const FrequencyReading& reading,
                       int32_t object_number, int64_t line_number, Warnings& warnings) {
  if (!warnings.count(WarningKind::kFrequencyMissing)) return;
  std::string text;
  if (reading.word.empty()) {
    text = "beacon line without a frequency word";
  } else {
    text = "no frequency in " + quoted(reading.word);
    if (is_unit_or_mode(reading.word)) {
      // The frequency stands before the unit: say where it is and how to
      // write it.
      const std::string_view number = frequency_before(line, reading.word);
      text += " (a unit or mode word where the frequency is read";
      if (!number.empty()) text += "; the number is in " + quoted(number);
      text += ": write it as the last word, for example B145.825)";
    } else if (reading.more_words) {
      text += " (the third word after the object number; later words are never read)";
    }
  }
  text += ": nothing stored for object " + std::to_string(object_number);
  warnings.show_at(line_number, text);
}

// The warnings on a frequency that was stored: each way the word reads
// otherwise than it looks.
void warn_stored_frequency(const FrequencyReading& reading, int64_t line_number,
                           Warnings& warnings) {
  // One word, one warning: its first kind counts it, and the text gives
  // every way the word reads otherwise than it looks.
  const std::string_view word = reading.word;
  const bool first_character = starts_like_a_number(word[0]);
  const std::string_view rest = word.substr(1 + reading.number_length);
  const bool trailing = !rest.empty() && !(word[0] == '(' && rest == ")");
  const bool comma = trailing && rest.size() > 1 && rest[0] == ',' && is_digit(rest[1]);
  const bool negative = reading.value < 0;
  if (!first_character && !trailing && !negative) return;
  const WarningKind kind = first_character ? WarningKind::kFrequencyFirstCharacter
                           : comma         ? WarningKind::kFrequencyComma
                           : trailing      ? WarningKind::kFrequencyTrailing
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
  if (negative) add("a negative frequency");
  warnings.show_at(line_number, read_as(reading) + " (" + why + ")");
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
                     std::string_view line, Warnings& warnings, bool hold_missing) {
  FrequencyReading reading = read_frequency(line);
  read_value(reading);
  if (reading.value == 0.0) {
    if (hold_missing) return false;
    warn_no_frequency(line, reading, object_number, line_number, warnings);
    return true;
  }
  table.push_back(BeaconEntry{object_number, reading.value, line_number});
  // A plain word: a letter, then the number and nothing else.
  const std::string_view word = reading.word;
  if (starts_like_a_number(word[0]) || 1 + reading.number_length != word.size() ||
      reading.value < 0) {
    warn_stored_frequency(reading, line_number, warnings);
  }
  return true;
}

void warn_missing_frequency(int32_t object_number, int64_t line_number, std::string_view line,
                            Warnings& warnings) {
  FrequencyReading reading = read_frequency(line);
  warn_no_frequency(line, reading, object_number, line_number, warnings);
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
    warnings.show_at(entry.line_number,
                     "frequency " + console::three_decimals(entry.frequency) + " for object " +
                         std::to_string(entry.object_number) + " is replaced by " +
                         console::three_decimals(later.frequency) + " from line " +
                         std::to_string(later.line_number) + " (the later line wins)");
  }
}

}  // namespace orbnote
