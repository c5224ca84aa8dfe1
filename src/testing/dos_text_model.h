// Test support: the DOS text reading rules one byte at a time, the plain
// model that the reader and the whole-run fuzz target are checked against.
#ifndef ORBNOTE_TESTING_DOS_TEXT_MODEL_H_
#define ORBNOTE_TESTING_DOS_TEXT_MODEL_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_text.h"

namespace orbnote::testing {

// The lines a source of `bytes` gives: carriage returns dropped, Ctrl-Z ends
// the input, a line ends after its line feed or at 161 characters.
inline std::vector<std::string> model_dos_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\x1a') break;
    line += c;
    if (c == '\n' || line.size() == platform::DosTextReader::kMaxLine) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace orbnote::testing

#endif  // ORBNOTE_TESTING_DOS_TEXT_MODEL_H_
