// Text helpers shared by the run's messages and orbnote-db's reports, each
// in one place: hex digits, numbers, frequencies, update times, and the one
// rule that makes bytes from a bulletin or a database safe for a terminal.
#ifndef ORBNOTE_COMMON_FORMAT_H_
#define ORBNOTE_COMMON_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orbnote {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Two lower-case hex digits.
void append_hex_byte(std::string& text, uint8_t byte);
// `value` in decimal.
void append_number(std::string& text, int64_t value);
// `value` in decimal, its digits in groups of three ("65,536").
std::string grouped(uint64_t value);
// The shortest decimal text that reads back as `value` ("-1e-05", "145.87"):
// a number shown as it is, where three decimals would hide it.
void append_shortest(std::string& text, double value);

// == Frequencies, as the record lines print them: "%.3f", the exact binary
// value rounded to the nearest thousandth (a tie to the even one), a
// negative value (-0 too) with its minus sign.

// Room for the characters of any double: a finite one has at most 309
// integer digits.
inline constexpr size_t kFrequencyRoom = 400;
// Writes the characters to `dst` (room for kFrequencyRoom); returns their number.
size_t format_frequency(char* dst, double value);
void append_frequency(std::string& text, double value);
std::string three_decimals(double value);

// == Bytes for a terminal. Text is kept whole: a valid UTF-8 character
// (no overlong form, no surrogate, nothing above U+10FFFF, not cut short by
// the end of the text) is written as it is, except the C1 controls U+0080 to
// U+009F (0xc2 0x80 to 0xc2 0x9f). These, C0 controls (0x00 to 0x1f), DEL
// (0x7f) and every byte 0x80 to 0x9f outside a valid character (an 8-bit
// terminal's C1 controls) are written as "\xNN", each byte; every other byte
// (printable ASCII, 0xa0 to 0xff outside a valid character) as it is. A text
// that went through the rule goes through it again unchanged.

// The bytes of the valid multi-byte UTF-8 character that starts `bytes` at
// `i` (as the rule above takes it); 0 for an ASCII byte and where none does.
size_t utf8_length(std::string_view bytes, size_t i);

// At most this many characters per byte.
inline constexpr size_t kEscapedRoom = 4;
// Writes `bytes` escaped to `dst` (room for kEscapedRoom per byte); returns
// the end of what it wrote.
char* put_escaped(char* dst, std::string_view bytes);
void append_escaped(std::string& text, std::string_view bytes);
std::string escaped(std::string_view bytes);

// A word of the bulletin as a warning quotes it: between single quotes,
// escaped, and stricter than the rule above: a byte that is no part of a
// valid UTF-8 character is written "\xNN" whatever its value, so that a
// quoted piece never shows part of a character. A word of more than 40
// characters (a valid UTF-8 character counts once, any other byte once)
// shows its first 37 and "...", never part of a character.
std::string quoted(std::string_view word);
// The same without the cap: a whole line as a warning proposes it.
std::string quoted_whole(std::string_view text);
// The piece [begin, end) of `text` widened to whole characters: a valid
// UTF-8 character that either end cuts is taken whole.
std::string_view whole_characters(std::string_view text, size_t begin, size_t end);

// == Update times, as UTC ISO 8601 ("2026-12-23T06:08:39Z"); "never" for 0.

// Keeps the date of the previous call, since the records of a database are
// often updated on the same day.
class TimeFormatter {
 public:
  // The most characters put() writes.
  static constexpr size_t kRoom = 48;
  // Writes the time to `dst` (room for kRoom); returns the end.
  char* put(char* dst, int64_t seconds);

 private:
  void set_date(int64_t days);

  bool cached_ = false;
  int64_t days_ = 0;
  char date_[32];
  size_t date_size_ = 0;
};

void append_update_time(std::string& text, int64_t seconds);
std::string format_update_time(int64_t seconds);

}  // namespace orbnote

#endif  // ORBNOTE_COMMON_FORMAT_H_
