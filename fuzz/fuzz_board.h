// What both fuzz targets share: stopping on a broken property, and a board
// directory that is emptied before every input.
#ifndef ORBNOTE_FUZZ_FUZZ_BOARD_H_
#define ORBNOTE_FUZZ_FUZZ_BOARD_H_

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

// One scratch directory for the whole fuzzing process, emptied for each input.
inline const testing::ScratchDir& board_dir() {
  static const testing::ScratchDir* dir = new testing::ScratchDir();
  return *dir;
}

inline void empty_board(const testing::ScratchDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::filesystem::remove_all(entry.path());
  }
}

}  // namespace orbnote::fuzz

#endif  // ORBNOTE_FUZZ_FUZZ_BOARD_H_
