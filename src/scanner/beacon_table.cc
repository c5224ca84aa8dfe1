#include "scanner/beacon_table.h"

#include <charconv>
#include <cmath>
#include <system_error>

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
  if (result.ec != std::errc()) return 0.0;  // beyond the range of a double
  return value;
}

double beacon_frequency(std::string_view line) {
  size_t pos = 0;
  next_word(line, &pos);  // the object number and its colon
  std::string_view last;
  for (int n = 0; n < 3; ++n) {
    std::string_view word = next_word(line, &pos);
    if (word.empty()) break;
    last = word;
  }
  if (last.empty()) return 0.0;
  // The first character (a band or mode letter, a parenthesis) is never part
  // of the number.
  double value = parse_decimal(last.substr(1));
  return std::isfinite(value) ? value : 0.0;
}

void add_beacon_line(BeaconTable& table, int32_t object_number, std::string_view line,
                     int64_t line_number) {
  double frequency = beacon_frequency(line);
  if (frequency != 0.0) table.push_back(BeaconEntry{object_number, frequency, line_number});
}

}  // namespace orbnote
