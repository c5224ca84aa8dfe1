#include "common/console.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace orbnote::console {
namespace {

char* put(char* dst, std::string_view text) {
  std::memcpy(dst, text.data(), text.size());
  return dst + text.size();
}

char* pad(char* dst, size_t count) {
  std::memset(dst, ' ', count);
  return dst + count;
}

// `text` right-aligned in `width` columns, as printf pads a field.
char* put_right(char* dst, std::string_view text, size_t width) {
  if (text.size() < width) dst = pad(dst, width - text.size());
  return put(dst, text);
}

// `value` with three decimals, as printf's "%.3f" writes it: the exact
// binary value rounded to the nearest multiple of 0.001, a tie going to the
// even one; a negative value (-0 too) keeps its minus sign. Returns the
// length written to `dst` (room for `size` characters).
size_t format_fixed3(char* dst, size_t size, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  // value = mantissa * 2^exponent with an integer mantissa below 2^53.
  int exponent = -1074;
  if (biased_exponent != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = biased_exponent - 1075;
  }
  if (biased_exponent == 0x7ff || exponent > 0) {
    // Not finite, or at least 2^53: rare enough for the general conversion.
    return static_cast<size_t>(
        std::to_chars(dst, dst + size, value, std::chars_format::fixed, 3).ptr - dst);
  }
  // thousandths = round(mantissa * 1000 / 2^-exponent), where mantissa * 1000
  // is below 2^63 and so exact in 64 bits.
  const uint64_t scaled = mantissa * 1000;
  const int shift = -exponent;
  uint64_t thousandths = scaled;
  if (shift >= 64) {
    // Less than half a thousandth: scaled is below 2^63.
    thousandths = 0;
  } else if (shift > 0) {
    thousandths = scaled >> shift;
    const uint64_t remainder = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (remainder > half || (remainder == half && (thousandths & 1) != 0)) ++thousandths;
  }
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, thousandths / 1000).ptr;
  const unsigned fraction = static_cast<unsigned>(thousandths % 1000);
  *end++ = '.';
  *end++ = static_cast<char>('0' + fraction / 100);
  *end++ = static_cast<char>('0' + fraction / 10 % 10);
  *end++ = static_cast<char>('0' + fraction % 10);
  char* out = dst;
  if (negative) *out++ = '-';
  const size_t length = static_cast<size_t>(end - digits);
  std::memcpy(out, digits, length);
  return static_cast<size_t>(out - dst) + length;
}

}  // namespace

std::string source_not_found(std::string_view name) {
  std::string text = "\nFile '";
  text += name;
  text += "' not found\n";
  return text;
}

std::string updating_document(std::string_view name) {
  constexpr std::string_view kBefore = "Updating document file '";
  constexpr std::string_view kAfter = "'\n";
  std::string text;
  text.reserve(kBefore.size() + name.size() + kAfter.size());  // one allocation per line
  text += kBefore;
  text += name;
  text += kAfter;
  return text;
}

std::string document_error(std::string_view name, int64_t line_number) {
  std::string text = "Error: impossible to create document file '";
  text += name;
  text += "'\non line ";
  text += std::to_string(line_number);
  text += '\n';
  return text;
}

void append_record_changed(std::string& text, std::string_view name, int32_t object_number,
                           double frequency) {
  // "%-17s  Object: %6ld     Beacon frequency: %5.3lf\n": the name, then
  // everything after it built in one buffer. A finite double has at most
  // 309 integer digits.
  char rest[512];
  char* end = rest;
  if (name.size() < 17) end = pad(end, 17 - name.size());
  end = put(end, "  Object: ");
  char number[16];
  const char* number_end = std::to_chars(number, number + sizeof number, object_number).ptr;
  end = put_right(end, std::string_view(number, static_cast<size_t>(number_end - number)), 6);
  end = put(end, "     Beacon frequency: ");
  char fixed[400];
  end = put_right(end, std::string_view(fixed, format_fixed3(fixed, sizeof fixed, frequency)), 5);
  *end++ = '\n';
  text += name;
  text.append(rest, static_cast<size_t>(end - rest));
}

void append_frequency(std::string& text, double value) {
  char fixed[kFrequencyRoom];
  text.append(fixed, format_frequency(fixed, value));
}

size_t format_frequency(char* dst, double value) {
  return format_fixed3(dst, kFrequencyRoom, value);
}

std::string record_changed(std::string_view name, int32_t object_number, double frequency) {
  std::string text;
  append_record_changed(text, name, object_number, frequency);
  return text;
}

std::string three_decimals(double value) {
  char fixed[400];
  return std::string(fixed, format_fixed3(fixed, sizeof fixed, value));
}

std::string lines_processed(int64_t line_count) {
  return std::to_string(line_count) + " lines processed\n";
}

}  // namespace orbnote::console
