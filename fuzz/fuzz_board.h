// What both fuzz targets share: stopping on a broken property, and a board
// directory that is emptied before every input.
#ifndef ORBNOTE_FUZZ_FUZZ_BOARD_H_
#define ORBNOTE_FUZZ_FUZZ_BOARD_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "testing/scratch_dir.h"

namespace orbnote::fuzz {

// Reports a broken property and aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

// The console line for a changed record, formatted here rather than by the
// console module so that its padding and widths are checked too: the name
// padded to 17 columns, "  Object: %6ld     Beacon frequency: %5.3lf\n".
inline std::string changed_record_line(std::string_view name, int32_t object_number,
                                       double frequency) {
  std::string line(name);
  while (line.size() < 17) line += ' ';
  const char* format = "  Object: %6ld     Beacon frequency: %5.3f\n";
  const long object = object_number;
  const int size = std::snprintf(nullptr, 0, format, object, frequency);
  std::string rest(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(rest.data(), rest.size(), format, object, frequency);
  rest.pop_back();
  return line + rest;
}

// One scratch directory for the whole fuzzing process, emptied for each input
// and removed when the process exits.
inline const testing::ScratchDir& board_dir() {
  static const testing::ScratchDir dir;
  return dir;
}

inline void empty_board(const testing::ScratchDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::filesystem::remove_all(entry.path());
  }
}

}  // namespace orbnote::fuzz

#endif  // ORBNOTE_FUZZ_FUZZ_BOARD_H_
