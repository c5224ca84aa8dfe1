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

#include "common/console.h"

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
  void frequency(double value) { end_ += console::format_frequency(end_, value); }
  void frequency_right(double value, size_t width) {
    char text[console::kFrequencyRoom];
    const size_t size = console::format_frequency(text, value);
    if (size < width) pad(width - size);
    put(std::string_view(text, size));
  }
  // Printable ASCII as it is, a backslash as "\\", any other byte as "\xNN".
  // At most 4 characters per byte: keep `bytes` short (a name).
  void escaped(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t plain = 0;
    while (plain < bytes.size() && is_plain(bytes[plain])) ++plain;
    put(bytes.substr(0, plain));
    for (char c : bytes.substr(plain)) {
      const uint8_t byte = static_cast<uint8_t>(c);
      if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
        *end_++ = c;
      } else if (byte == '\\') {
        *end_++ = '\\';
        *end_++ = '\\';
      } else {
        *end_++ = '\\';
        *end_++ = 'x';
        *end_++ = kHex[byte >> 4];
        *end_++ = kHex[byte & 0xf];
      }
    }
  }

  size_t size() const { return static_cast<size_t>(end_ - buffer_); }
  std::string_view text() const { return std::string_view(buffer_, size()); }
  // Appends the line to `out` and starts the next one.
  void append_to(std::string& out) {
    out.append(buffer_, size());
    end_ = buffer_;
  }

 private:
  static bool is_plain(char c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    return byte >= 0x20 && byte < 0x7f && byte != '\\';
  }

  char buffer_[kCapacity];
  char* end_ = buffer_;
};

}  // namespace orbnote

#endif  // ORBNOTE_COMMON_LINE_WRITER_H_
