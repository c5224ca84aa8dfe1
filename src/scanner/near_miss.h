// The near misses: lines that are no keyword line or object line but look
// meant as one, and the letter folding that compares them. The scan asks
// only about lines whose first byte may start one (`near_miss_start`).
#ifndef ORBNOTE_SCANNER_NEAR_MISS_H_
#define ORBNOTE_SCANNER_NEAR_MISS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace orbnote {

// Whether a line that is not a keyword line looks meant as one: its words
// up to a colon (or all of them, on a short line without a colon), less a
// parenthesised unit at their end, are a beacon keyword with another
// spacing, number, accent, glued, without the colon or with one more word
// before it, or one of its words alone ("Beacon frequencies:", "Beacon
// frequency :", "Beacon Frequency", "Fréquence balise:", "Beacon frequency
// (MHz):", "Beacon frequency list:", "Beacons:"). The scan warns about such
// a line only when an object line that looks like a beacon entry follows it
// before a blank line.
bool is_keyword_near_miss(std::string_view line);

// Whether the start of a line that is not a valid object line is one slip
// away from one: five digits with a space inside them or before the colon
// ("39444 :"), four or six digits and a colon ("7530:"; not a year, 1900 to
// 2099), a letter O or l among five digits ("39O44:"), or "00000:". Sets
// `*reason` to what is wrong and how to write it. A year before a colon
// ("1995:") is none; with `year_like`, it sets `*year_like` and `*reason`
// as for four digits, so the caller can tell of it when what follows shows
// it was meant as an object line. A time of day ("21:00", a schedule's
// " 16   21:00-") is none. With `fixed_number`, sets it to the five digits
// as they should be written (empty when no number can be told: six digits,
// 00000).
bool is_object_near_miss(std::string_view line, std::string* reason, bool* year_like = nullptr,
                         std::string* fixed_number = nullptr);

// The first bytes of the lines that may be near misses: a keyword's first
// letter, or a digit or a letter read as one. Every other line is none.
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

// kKeywordStart, kNumberStart or 0 for a line whose first word starts with `c`.
inline uint8_t near_miss_start(char c) { return kLineStarts.kind[static_cast<unsigned char>(c)]; }

}  // namespace orbnote

#endif  // ORBNOTE_SCANNER_NEAR_MISS_H_
