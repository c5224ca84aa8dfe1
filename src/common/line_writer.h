// Builds report lines in a fixed buffer with plain stores, for reports of a
// line per record that must cost little per line: no stream and no string
// growth per field. The caller appends the finished line where it goes.
#ifndef ORBNOTE_COMMON_LINE_WRITER_H_
#define ORBNOTE_COMMON_LINE_WRITER_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/format.h"

namespace orbnote {

class LineWriter {
 public:
  // The longest line it holds: an escaped name, two frequencies and numbers.
  static constexpr size_t kCapacity = 2048;

  void put(std::string_view text) {
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
  }
  void put(char c) { *end_++ = c; }
  void pad(size_t count) {
    std::memset(end_, ' ', count);
    end_ += count;
  }
  void number(int64_t value) { end_ = std::to_chars(end_, end_ + 24, value).ptr; }
  // `value` right-aligned in `width` columns.
  void number_right(int64_t value, size_t width) {
    char digits[24];
    const char* digits_end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const size_t size = static_cast<size_t>(digits_end - digits);
    if (size < width) pad(width - size);
    put(std::string_view(digits, size));
  }
  // "%.3f", as the console prints a frequency.
  void frequency(double value) { end_ += format_frequency(end_, value); }
  void frequency_right(double value, size_t width) {
    char text[kFrequencyRoom];
    const size_t size = format_frequency(text, value);
    if (size < width) pad(width - size);
    put(std::string_view(text, size));
  }
  // `bytes` through the terminal rule (common/format.h). At most
  // kEscapedRoom characters per byte: keep `bytes` short (a name).
  void escaped(std::string_view bytes) { end_ = put_escaped(end_, bytes); }
  // An update time, as `times` writes it.
  void update_time(TimeFormatter& times, int64_t seconds) { end_ = times.put(end_, seconds); }

  size_t size() const { return static_cast<size_t>(end_ - buffer_); }
  std::string_view text() const { return std::string_view(buffer_, size()); }
  // Appends the line to `out` and starts the next one.
  void append_to(std::string& out) {
    out.append(buffer_, size());
    end_ = buffer_;
  }

 private:
  char buffer_[kCapacity];
  char* end_ = buffer_;
};

}  // namespace orbnote

#endif  // ORBNOTE_COMMON_LINE_WRITER_H_
