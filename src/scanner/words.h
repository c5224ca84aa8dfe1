// Splitting a line into words the way a formatted scan does: whitespace is
// space, tab, line feed, vertical tab, form feed and carriage return (and
// nothing else: a NUL byte is an ordinary character).
#ifndef ORBNOTE_SCANNER_WORDS_H_
#define ORBNOTE_SCANNER_WORDS_H_

#include <cstddef>
#include <string_view>

namespace orbnote {

// Space, and tab, line feed, vertical tab, form feed and carriage return
// (the codes 9 to 13), looked up in one table so a word scan costs one test
// per character.
inline constexpr struct ScanSpaces {
  bool is_space[256] = {};
  constexpr ScanSpaces() {
    is_space[static_cast<unsigned char>(' ')] = true;
    for (int c = '\t'; c <= '\r'; ++c) is_space[c] = true;
  }
} kScanSpaces;

inline bool is_scan_space(char c) { return kScanSpaces.is_space[static_cast<unsigned char>(c)]; }

// The letters a-z as A-Z, and nothing else.
inline char fold_case(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Returns the next word of `text` at or after `*pos` (empty when there is
// none) and moves `*pos` past it.
inline std::string_view next_word(std::string_view text, size_t* pos) {
  size_t i = *pos;
  const size_t n = text.size();
  while (i < n && is_scan_space(text[i])) ++i;
  const size_t begin = i;
  while (i < n && !is_scan_space(text[i])) ++i;
  *pos = i;
  return text.substr(begin, i - begin);
}

}  // namespace orbnote

#endif  // ORBNOTE_SCANNER_WORDS_H_
