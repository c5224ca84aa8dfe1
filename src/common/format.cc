#include "common/format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace orbnote {
namespace {

// `value` with three decimals into `dst` (room for `size`); returns the length.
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

bool is_continuation(uint8_t byte) { return byte >= 0x80 && byte <= 0xbf; }

// The lead byte of a C1 control's UTF-8 form (U+0080 to U+009F); its
// second byte is 0x80 to 0x9f.
constexpr uint8_t kC1Lead = 0xc2;
constexpr uint8_t kC1High = 0x9f;

char* put_hex_escape(char* dst, uint8_t byte) {
  *dst++ = '\\';
  *dst++ = 'x';
  *dst++ = kHexDigits[byte >> 4];
  *dst++ = kHexDigits[byte & 0xf];
  return dst;
}

// The proleptic Gregorian date of a day counted from 1970-01-01.
void civil_from_days(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2 ? 1 : 0);
}

char* put_two(char* dst, unsigned value) {
  *dst++ = static_cast<char>('0' + value / 10 % 10);
  *dst++ = static_cast<char>('0' + value % 10);
  return dst;
}

constexpr size_t kQuotedLength = 40;

}  // namespace

// None starts at an ASCII byte, a byte that leads no character (a
// continuation byte, 0xc0, 0xc1, 0xf5 to 0xff), an overlong form, a
// surrogate (0xed 0xa0 to 0xed 0xbf), a code point above U+10FFFF, or a
// character cut short by the end of `bytes`.
size_t utf8_length(std::string_view bytes, size_t i) {
  const uint8_t lead = static_cast<uint8_t>(bytes[i]);
  // The range of the second byte narrows for the leads whose shortest or
  // longest characters would be invalid; every later byte is 0x80 to 0xbf.
  uint8_t low = 0x80;
  uint8_t high = 0xbf;
  size_t length = 0;
  if (lead < 0xc2) {
    return 0;
  } else if (lead <= 0xdf) {
    length = 2;
  } else if (lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (bytes.size() - i < length) return 0;
  const uint8_t second = static_cast<uint8_t>(bytes[i + 1]);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    const uint8_t next = static_cast<uint8_t>(bytes[i + k]);
    if (next < 0x80 || next > 0xbf) return 0;
  }
  return length;
}

void append_hex_byte(std::string& text, uint8_t byte) {
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0xf];
}

std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
  return digits;
}

void append_number(std::string& text, int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, static_cast<size_t>(end - digits));
}

void append_shortest(std::string& text, double value) {
  char digits[32];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, static_cast<size_t>(end - digits));
}

size_t format_frequency(char* dst, double value) {
  return format_fixed3(dst, kFrequencyRoom, value);
}

void append_frequency(std::string& text, double value) {
  char fixed[kFrequencyRoom];
  text.append(fixed, format_frequency(fixed, value));
}

std::string three_decimals(double value) {
  std::string text;
  append_frequency(text, value);
  return text;
}

char* put_escaped(char* dst, std::string_view bytes) {
  size_t plain = 0;  // the first byte not yet written
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    // Printable ASCII, the usual byte, costs one test.
    if (static_cast<uint8_t>(byte - 0x20) < 0x5f) {
      ++i;
      continue;
    }
    size_t escape = 1;  // C0 controls and DEL
    if (byte >= 0x80) {
      const size_t length = utf8_length(bytes, i);
      if (length == 0) {
        // Not UTF-8: an 8-bit terminal takes 0x80 to 0x9f for controls.
        if (byte > kC1High) {
          ++i;
          continue;
        }
      } else if (byte == kC1Lead && static_cast<uint8_t>(bytes[i + 1]) <= kC1High) {
        escape = 2;
      } else {
        i += length;
        continue;
      }
    }
    std::memcpy(dst, bytes.data() + plain, i - plain);
    dst += i - plain;
    for (size_t end = i + escape; i < end; ++i) {
      dst = put_hex_escape(dst, static_cast<uint8_t>(bytes[i]));
    }
    plain = i;
  }
  std::memcpy(dst, bytes.data() + plain, bytes.size() - plain);
  return dst + (bytes.size() - plain);
}

void append_escaped(std::string& text, std::string_view bytes) {
  // In pieces, so that the buffer stays small for a long text; a piece
  // never ends inside a UTF-8 character: it takes up to three more
  // continuation bytes, the most a character has after its lead.
  constexpr size_t kPiece = 1024;
  constexpr size_t kMostContinuations = 3;
  char buffer[(kPiece + kMostContinuations) * kEscapedRoom];
  while (!bytes.empty()) {
    size_t take = bytes.size() < kPiece ? bytes.size() : kPiece;
    for (size_t more = 0; more < kMostContinuations && take < bytes.size() &&
                          is_continuation(static_cast<uint8_t>(bytes[take]));
         ++more) {
      ++take;
    }
    const char* end = put_escaped(buffer, bytes.substr(0, take));
    text.append(buffer, static_cast<size_t>(end - buffer));
    bytes.remove_prefix(take);
  }
}

std::string escaped(std::string_view bytes) {
  std::string text;
  append_escaped(text, bytes);
  return text;
}

namespace {

// `bytes` escaped as quoted() gives them.
void append_quoted_bytes(std::string& text, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (static_cast<uint8_t>(byte - 0x20) < 0x5f) {
      text += static_cast<char>(byte);
      ++i;
      continue;
    }
    size_t escape = 1;  // C0 controls, DEL, a byte of no valid character
    if (byte >= 0x80) {
      const size_t length = utf8_length(bytes, i);
      if (length == 2 && byte == kC1Lead && static_cast<uint8_t>(bytes[i + 1]) <= kC1High) {
        escape = 2;
      } else if (length != 0) {
        text.append(bytes, i, length);
        i += length;
        continue;
      }
    }
    for (const size_t end = i + escape; i < end; ++i) {
      char hex[4];
      put_hex_escape(hex, static_cast<uint8_t>(bytes[i]));
      text.append(hex, sizeof hex);
    }
  }
}

}  // namespace

std::string quoted(std::string_view word) {
  // The cap counts characters, not bytes: a valid UTF-8 character once, any
  // other byte once. A word of no more bytes than the cap is within it; a
  // longer one is cut after whole characters.
  size_t shown = word.size();
  if (word.size() > kQuotedLength) {
    size_t characters = 0;
    size_t cut = 0;
    for (size_t i = 0; i < word.size() && characters <= kQuotedLength; ++characters) {
      if (characters == kQuotedLength - 3) cut = i;
      const size_t length = utf8_length(word, i);
      i += length == 0 ? 1 : length;
    }
    if (characters > kQuotedLength) shown = cut;
  }
  std::string text = "'";
  append_quoted_bytes(text, word.substr(0, shown));
  if (shown < word.size()) text += "...";
  text += '\'';
  return text;
}

std::string quoted_whole(std::string_view text) {
  std::string quote = "'";
  append_quoted_bytes(quote, text);
  quote += '\'';
  return quote;
}

std::string_view whole_characters(std::string_view text, size_t begin, size_t end) {
  end = std::min(end, text.size());
  begin = std::min(begin, end);
  if (begin == end) return text.substr(begin, 0);
  // A character has at most three bytes after its lead.
  constexpr size_t kMostContinuations = 3;
  const auto start_of = [&](size_t at) {
    for (size_t back = 1; back <= kMostContinuations && back <= at; ++back) {
      if (!is_continuation(static_cast<uint8_t>(text[at - back + 1]))) break;
      const size_t lead = at - back;
      const size_t length = utf8_length(text, lead);
      if (length > back) return lead;
      if (length != 0 || !is_continuation(static_cast<uint8_t>(text[lead]))) break;
    }
    return at;
  };
  if (begin < text.size()) begin = start_of(begin);
  if (end > begin && end < text.size()) {
    const size_t lead = start_of(end);
    if (lead < end) end = lead + utf8_length(text, lead);
  }
  return text.substr(begin, end - begin);
}

char* TimeFormatter::put(char* dst, int64_t seconds) {
  if (seconds == 0) {
    std::memcpy(dst, "never", 5);
    return dst + 5;
  }
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  if (!cached_ || days != days_) set_date(days);
  std::memcpy(dst, date_, date_size_);
  dst += date_size_;
  const unsigned seconds_of_day = static_cast<unsigned>(rest);
  *dst++ = 'T';
  dst = put_two(dst, seconds_of_day / 3600);
  *dst++ = ':';
  dst = put_two(dst, seconds_of_day / 60 % 60);
  *dst++ = ':';
  dst = put_two(dst, seconds_of_day % 60);
  *dst++ = 'Z';
  return dst;
}

void TimeFormatter::set_date(int64_t days) {
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, &year, &month, &day);
  char* dst = date_;
  if (year < 0) *dst++ = '-';
  const int64_t abs_year = year < 0 ? -year : year;
  for (int64_t bound = 1000; bound > 1 && abs_year < bound; bound /= 10) *dst++ = '0';
  dst = std::to_chars(dst, date_ + 20, abs_year).ptr;
  *dst++ = '-';
  dst = put_two(dst, month);
  *dst++ = '-';
  dst = put_two(dst, day);
  date_size_ = static_cast<size_t>(dst - date_);
  days_ = days;
  cached_ = true;
}

void append_update_time(std::string& text, int64_t seconds) {
  char buffer[TimeFormatter::kRoom];
  TimeFormatter times;
  text.append(buffer, static_cast<size_t>(times.put(buffer, seconds) - buffer));
}

std::string format_update_time(int64_t seconds) {
  std::string text;
  append_update_time(text, seconds);
  return text;
}

}  // namespace orbnote
