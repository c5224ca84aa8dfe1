#include "scanner/near_miss.h"

#include "scanner/words.h"

namespace orbnote {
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

bool is_object_near_miss(std::string_view line, std::string* reason, bool* year_like,
                         std::string* fixed_number) {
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
  // A time of day, as in a schedule row (" 16   21:00-"): no number.
  if (i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') return false;
  const std::string_view digits(number, count);
  if (count == 6) {
    *reason = "six digits: an object number has five";
    return true;
  }
  const std::string fixed = (count == 4 ? "0" : "") + std::string(digits);
  if (count == 4 && letters == 0 && digits >= "1900" && digits <= "2099") {
    // A year, as like as not: the caller decides by what follows.
    if (year_like != nullptr) {
      *year_like = true;
      *reason = "four digits: write five, with leading zeros, '" + fixed + ":'";
      if (fixed_number != nullptr) *fixed_number = fixed;
    }
    return false;
  }
  if (fixed == "00000") {
    *reason = "00000 is no object number";
    return true;
  }
  if (fixed_number != nullptr) *fixed_number = fixed;
  if (spaced) {
    *reason = "a space inside the number or before its colon: write '" + fixed + ":'";
  } else if (letters > 0) {
    *reason = "a letter O or l among the digits: write '" + fixed + ":'";
  } else if (count == 4) {
    *reason = "four digits: write five, with leading zeros, '" + fixed + ":'";
  } else {
    if (fixed_number != nullptr) fixed_number->clear();
    return false;  // five digits and a colon: an object line
  }
  return true;
}

}  // namespace orbnote
