// The beacon table: the object numbers and beacon frequencies of a bulletin's
// beacon sections, in the order met. Duplicates stay; the database update
// applies them in order, so an object's last frequency is the one stored.
#ifndef ORBNOTE_SCANNER_BEACON_TABLE_H_
#define ORBNOTE_SCANNER_BEACON_TABLE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/warnings.h"

namespace orbnote {

struct BeaconEntry {
  int32_t object_number;    // 1 to 99999
  double frequency;         // in the bulletin's unit, never zero, always finite
  int64_t line_number = 0;  // the bulletin line it came from
};

using BeaconTable = std::vector<BeaconEntry>;

// The frequency a beacon line carries: of the (at most three) words after the
// line's first word, the last one, without its first character, read as a
// decimal number. 0 when the line has no such word or the number has no
// digits; 0 too when the value is not finite.
double beacon_frequency(std::string_view line);

// Whether a word holds a frequency-like number: at most one character
// before it, at least two digits, a decimal point or comma and a digit,
// anything after ("B145.825", "145.800", "437,305", "145.800MHz",
// "(435.800)"). "M2", "71" and "v2.1" do not.
bool looks_like_frequency(std::string_view word);

// Whether an object line looks meant as a beacon entry: a word after its
// object number looks like a frequency, wherever it stands and whether or
// not the line's frequency word gives one ("25544: ISS 145.800 MHz"). A
// title such as "25544: ISS Expedition 71" or "40069: Meteor M2" does not.
bool looks_like_beacon_entry(std::string_view line);

// The value of the longest prefix of `text` that has the plain decimal form
// [+-]digits[.digits][(e|E)[+-]digits]: no hexadecimal, no "inf" or "nan".
// 0 when the prefix has no digits, and 0 when its value is beyond the range
// of a double (overflow or underflow).
double parse_decimal(std::string_view text);
// The same, setting `*length` to the length of the prefix read (0 when it
// has no digits).
double parse_decimal(std::string_view text, size_t* length);

// Adds the entry for a valid object line of a beacon section, unless its
// frequency is 0. Throws std::bad_alloc when storage cannot be had.
void add_beacon_line(BeaconTable& table, int32_t object_number, std::string_view line);
// The same for the bulletin's line `line_number`, warning when the line gives
// no frequency or its frequency word reads otherwise than it looks (one
// warning per word); a warning proposes a fix of the line only when `line`
// is the line whole (`first_piece`: no piece of it came before, and the
// line ends in it). With `hold_missing`, a line that gives no frequency
// is not warned about and false is returned: the caller then warns with
// warn_missing_frequency, or tells of the line otherwise. True otherwise.
bool add_beacon_line(BeaconTable& table, int32_t object_number, int64_t line_number,
                     std::string_view line, Warnings& warnings, bool hold_missing = false,
                     bool first_piece = true);
// The warning add_beacon_line holds for a line that gives no frequency;
// its fix only for a line whole (`first_piece` as there).
void warn_missing_frequency(int32_t object_number, int64_t line_number, std::string_view line,
                            Warnings& warnings, bool first_piece = true);

// Warns at every entry whose frequency a later entry for the same object
// replaces with another, naming the line that wins. Linear in the table.
void warn_replaced_frequencies(const BeaconTable& table, Warnings& warnings);

}  // namespace orbnote

#endif  // ORBNOTE_SCANNER_BEACON_TABLE_H_
