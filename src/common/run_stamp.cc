/*
 * Formats a run stamp in one fixed buffer.
 */
#include "common/run_stamp.h"

#include <cstdio>

namespace orbnote {

std::string format_run_stamp(const RunStamp& stamp) {
  // Six numbers of at most 11 characters and nine fixed ones fit, so `n` is the whole text's
  // length.
  char text[96];
  int n = std::snprintf(text, sizeof text, "\n%d/%d/%d - %u:%u:%u\n", stamp.month, stamp.day,
                        stamp.year, static_cast<unsigned>(stamp.hour),
                        static_cast<unsigned>(stamp.minute), static_cast<unsigned>(stamp.second));
  return std::string(text, static_cast<size_t>(n));
}

}  // namespace orbnote
