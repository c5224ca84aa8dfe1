#include "platform/dos_text.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/crc32_fast.h"

// The reader's scan has a form for the vector unit of each common machine;
// ORBNOTE_NO_SIMD (the build option ORBNOTE_SIMD=OFF) keeps to the
// portable one. 32-bit ARM asks the system whether this processor has NEON.
#if !defined(ORBNOTE_NO_SIMD) && defined(__SSE2__)
#define ORBNOTE_SCAN_SSE2 1
#include <emmintrin.h>
#elif !defined(ORBNOTE_NO_SIMD) && defined(__aarch64__) && defined(__ARM_NEON) && \
    !defined(__ARM_BIG_ENDIAN)
#define ORBNOTE_SCAN_NEON 1
#include <arm_neon.h>
#elif !defined(ORBNOTE_NO_SIMD) && defined(__arm__) && defined(__linux__) && \
    !defined(__ARM_BIG_ENDIAN) && defined(__GNUC__)
#define ORBNOTE_SCAN_NEON 1
#define ORBNOTE_SCAN_NEON_PROBED 1
#include <arm_neon.h>
#include <sys/auxv.h>
#endif

namespace orbnote::platform {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1a';

bool is_line_control(char c) { return c == '\n' || c == kCarriageReturn || c == kEndOfText; }

// The offset of the first `c` in `data[0, size)`, or `size` when there is none.
size_t find_byte(const char* data, size_t size, char c) {
  const void* found = std::memchr(data, c, size);
  return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
}

// The vector forms take two blocks of sixteen bytes a step: a step in which
// no byte is at or below Ctrl-Z (the greatest control byte) is passed over
// after one comparison of the blocks' smaller bytes; in the others each
// block is tested for the three control bytes. The rest goes byte by byte.
#if defined(ORBNOTE_SCAN_SSE2)
// A bit for each byte of `block` that is a control byte.
unsigned control_mask(__m128i block) {
  const __m128i controls =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n')),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8(kCarriageReturn))),
                   _mm_cmpeq_epi8(block, _mm_set1_epi8(kEndOfText)));
  return static_cast<unsigned>(_mm_movemask_epi8(controls));
}

// Inlined into the reader, so that its constants stay in registers.
[[gnu::always_inline]] inline size_t find_line_control_vector(const char* data, size_t size) {
  const __m128i highest = _mm_set1_epi8(kEndOfText);
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    const __m128i low = _mm_min_epu8(first, second);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(low, highest), highest)) == 0) continue;
    const unsigned mask = control_mask(first) | control_mask(second) << 16;
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  if (i + 16 <= size) {
    const unsigned mask = control_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
  for (; i < size; ++i) {
    if (is_line_control(data[i])) return i;
  }
  return size;
}
#elif defined(ORBNOTE_SCAN_NEON)
// The comparisons' lanes are narrowed to four bits each, so one 64-bit word
// says whether and where.
#if defined(ORBNOTE_SCAN_NEON_PROBED)
#define ORBNOTE_NEON_TARGET __attribute__((target("fpu=neon")))
#else
#define ORBNOTE_NEON_TARGET
#endif

ORBNOTE_NEON_TARGET uint64_t lane_mask(uint8x16_t lanes) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4)), 0);
}

// Four bits for each byte of `block` that is a control byte.
ORBNOTE_NEON_TARGET uint64_t control_mask(uint8x16_t block) {
  return lane_mask(vorrq_u8(
      vorrq_u8(vceqq_u8(block, vdupq_n_u8('\n')), vceqq_u8(block, vdupq_n_u8(kCarriageReturn))),
      vceqq_u8(block, vdupq_n_u8(kEndOfText))));
}

ORBNOTE_NEON_TARGET size_t find_line_control_vector(const char* data, size_t size) {
  const uint8x16_t highest = vdupq_n_u8(kEndOfText);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const uint8x16_t first = vld1q_u8(bytes + i);
    const uint8x16_t second = vld1q_u8(bytes + i + 16);
    if (lane_mask(vcleq_u8(vminq_u8(first, second), highest)) == 0) continue;
    if (const uint64_t mask = control_mask(first); mask != 0) {
      return i + static_cast<size_t>(__builtin_ctzll(mask) / 4);
    }
    if (const uint64_t mask = control_mask(second); mask != 0) {
      return i + 16 + static_cast<size_t>(__builtin_ctzll(mask) / 4);
    }
  }
  if (i + 16 <= size) {
    if (const uint64_t mask = control_mask(vld1q_u8(bytes + i)); mask != 0) {
      return i + static_cast<size_t>(__builtin_ctzll(mask) / 4);
    }
    i += 16;
  }
  for (; i < size; ++i) {
    if (is_line_control(data[i])) return i;
  }
  return size;
}
#endif

#if defined(ORBNOTE_SCAN_NEON_PROBED)
const bool kHasNeon = (getauxval(AT_HWCAP) & (1UL << 12)) != 0;  // HWCAP_NEON
#endif

// A machine word at a time, two words a step. A word with no byte below
// 0x20 holds no control byte; a word with one (a control byte, or a tab or
// a NUL) is tested exactly, with a flag in each byte that is a control
// byte. The flag of the first such byte in memory gives the offset.
using Word = uintptr_t;
constexpr Word kOnes = ~Word{0} / UCHAR_MAX;
constexpr Word kLowBits = kOnes * 0x7f;
constexpr Word kHighBits = kOnes * 0x80;

Word load_word(const char* data) {
  Word word;
  std::memcpy(&word, data, sizeof word);
  return word;
}

// Nonzero (in the high bits) when a byte of `word` is below 0x20.
Word low_byte_flags(Word word) { return (word - kOnes * 0x20) & ~word & kHighBits; }

// 0x80 in each byte of `word` that is zero, 0 in every other.
Word zero_byte_flags(Word word) { return ~(((word & kLowBits) + kLowBits) | word | kLowBits); }

Word control_byte_flags(Word word) {
  return zero_byte_flags(word ^ (kOnes * '\n')) |
         zero_byte_flags(word ^ (kOnes * kCarriageReturn)) |
         zero_byte_flags(word ^ (kOnes * kEndOfText));
}

size_t first_flagged_byte(Word flags) {
  const auto wide = static_cast<unsigned long long>(flags);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<size_t>(__builtin_clzll(wide)) / 8 - (8 - sizeof(Word));
#else
  return static_cast<size_t>(__builtin_ctzll(wide)) / 8;
#endif
}

// Inlined into the reader, so that its constants stay in registers.
[[gnu::always_inline]] inline size_t scan_portable(const char* data, size_t size) {
  constexpr size_t kWord = sizeof(Word);
  size_t i = 0;
  for (; i + 2 * kWord <= size; i += 2 * kWord) {
    const Word first = load_word(data + i);
    const Word second = load_word(data + i + kWord);
    if ((low_byte_flags(first) | low_byte_flags(second)) == 0) continue;
    if (const Word flags = control_byte_flags(first); flags != 0) {
      return i + first_flagged_byte(flags);
    }
    if (const Word flags = control_byte_flags(second); flags != 0) {
      return i + kWord + first_flagged_byte(flags);
    }
  }
  if (i + kWord <= size) {
    if (const Word flags = control_byte_flags(load_word(data + i)); flags != 0) {
      return i + first_flagged_byte(flags);
    }
    i += kWord;
  }
  for (; i < size; ++i) {
    if (is_line_control(data[i])) return i;
  }
  return size;
}

// The build's form for this machine, inlined into the reader.
[[gnu::always_inline]] inline size_t scan(const char* data, size_t size) {
#if defined(ORBNOTE_SCAN_NEON_PROBED)
  return kHasNeon ? find_line_control_vector(data, size) : scan_portable(data, size);
#elif defined(ORBNOTE_SCAN_SSE2) || defined(ORBNOTE_SCAN_NEON)
  return find_line_control_vector(data, size);
#else
  return scan_portable(data, size);
#endif
}

}  // namespace

size_t find_line_control_portable(const char* data, size_t size) {
  return scan_portable(data, size);
}

size_t find_line_control(const char* data, size_t size) { return scan(data, size); }

DosTextReader::DosTextReader(File* file, size_t buffer_size)
    : file_(file), buffer_(new char[buffer_size]), buffer_size_(buffer_size) {}

void DosTextReader::keep_crc(uint32_t crc_before) {
  keeps_crc_ = true;
  crc_ = crc_before;
  crc_mark_ = 0;
}

void DosTextReader::fold_crc(size_t to) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer_.get());
  const size_t restore =
      restore_at_ == &spare_ ? to : static_cast<size_t>(restore_at_ - buffer_.get());
  if (restore >= crc_mark_ && restore < to && *restore_at_ != kCarriageReturn) {
    // The carriage return of the line handed out last, as the file has it.
    crc_ = crc32_ieee_fast(crc_, bytes + crc_mark_, restore - crc_mark_);
    const uint8_t carriage_return = kCarriageReturn;
    crc_ = crc32_ieee_fast(crc_, &carriage_return, 1);
    crc_mark_ = restore + 1;
  }
  crc_ = crc32_ieee_fast(crc_, bytes + crc_mark_, to - crc_mark_);
  crc_mark_ = to;
}

bool DosTextReader::passed_to_line_end(uint64_t* size, uint32_t* crc) {
  if (!keeps_crc_ || ended_at_mark_ ||
      !((pos_ > 0 && buffer_[pos_ - 1] == '\n') || (at_end_ && pos_ == end_))) {
    return false;
  }
  fold_crc(pos_);
  *size = buffer_start_ + pos_;
  *crc = crc_;
  return true;
}

Status DosTextReader::refill() {
  if (keeps_crc_) fold_crc(end_);
  crc_mark_ = 0;
  restore_at_ = &spare_;
  buffer_start_ += end_;
  size_t got = 0;
  ORBNOTE_RETURN_IF_ERROR(file_->read(buffer_.get(), buffer_size_, &got));
  pos_ = 0;
  end_ = got;
  if (got == 0) at_end_ = true;
  return Status::Ok();
}

Status DosTextReader::read_line(std::string_view* line) {
  // The usual line lies whole in the buffer and ends at its line feed, or
  // at a carriage return just before it, which gives way to the line feed:
  // handed out in place.
  *restore_at_ = kCarriageReturn;
  char* data = buffer_.get() + pos_;
  const size_t available = end_ - pos_;
  const size_t window = std::min(available, kMaxLine);
  const size_t plain = scan(data, window);
  if (plain < window) {
    if (data[plain] == '\n') {
      pos_ += plain + 1;
      *line = std::string_view(data, plain + 1);
      return Status::Ok();
    }
    if (data[plain] == kCarriageReturn && plain + 1 < available && data[plain + 1] == '\n') {
      data[plain] = '\n';
      restore_at_ = data + plain;
      pos_ += plain + 2;
      *line = std::string_view(data, plain + 1);
      return Status::Ok();
    }
  } else if (window == kMaxLine) {
    // A piece of a longer line.
    pos_ += kMaxLine;
    *line = std::string_view(data, kMaxLine);
    return Status::Ok();
  }
  return read_line_copied(plain, line);
}

Status DosTextReader::read_line_copied(size_t plain, std::string_view* line) {
  std::memcpy(line_, buffer_.get() + pos_, plain);
  size_t length = plain;
  pos_ += plain;
  while (length < kMaxLine) {
    if (pos_ == end_) {
      if (at_end_) break;
      ORBNOTE_RETURN_IF_ERROR(refill());
      if (at_end_) break;
    }
    // The bytes this pass may take: a carriage return is dropped, so a
    // window as long as the room left in the line can never overfill it.
    const char* data = buffer_.get() + pos_;
    const size_t window = std::min(end_ - pos_, kMaxLine - length);
    const size_t run = scan(data, window);
    std::memcpy(line_ + length, data, run);
    length += run;
    pos_ += run;
    if (run == window) continue;
    const char c = data[run];
    ++pos_;
    if (c == '\n') {
      // The line feed ends the line and stays part of it.
      line_[length++] = c;
      break;
    }
    if (c == kEndOfText) {
      // Nothing after a Ctrl-Z is read as lines, not even the rest of the
      // buffer.
      at_end_ = true;
      ended_at_mark_ = true;
      mark_inside_line_ = length > 0;
      after_mark_ = pos_;
      pos_ = end_;
      break;
    }
    // A carriage return: dropped.
  }
  *line = std::string_view(line_, length);
  return Status::Ok();
}

Status DosTextReader::text_after_end(bool* text, bool* inside_line) {
  *text = false;
  *inside_line = mark_inside_line_;
  if (!ended_at_mark_) return Status::Ok();
  // The buffer takes bytes that are no line: nothing of it is restored.
  restore_at_ = &spare_;
  size_t begin = after_mark_;
  for (;;) {
    for (size_t i = begin; i < end_; ++i) {
      const unsigned char c = static_cast<unsigned char>(buffer_[i]);
      const bool filler = c == ' ' || (c >= '\t' && c <= '\r') || c == 0 || c == 0x1a;
      if (!filler) {
        *text = true;
        return Status::Ok();
      }
    }
    size_t got = 0;
    ORBNOTE_RETURN_IF_ERROR(file_->read(buffer_.get(), buffer_size_, &got));
    if (got == 0) return Status::Ok();
    begin = 0;
    end_ = got;
    pos_ = end_;
  }
}

WriteBuffer::WriteBuffer(size_t capacity) : buffer_(new char[capacity]), capacity_(capacity) {}

Status WriteBuffer::append_slow(std::string_view data) {
  while (!data.empty()) {
    if (used_ == capacity_) ORBNOTE_RETURN_IF_ERROR(flush());
    size_t n = std::min(data.size(), capacity_ - used_);
    std::memcpy(buffer_.get() + used_, data.data(), n);
    used_ += n;
    data.remove_prefix(n);
  }
  return Status::Ok();
}

Status WriteBuffer::append_dos_text(std::string_view text) {
  while (!text.empty()) {
    const size_t newline = find_byte(text.data(), text.size(), '\n');
    const bool has_newline = newline < text.size();
    const size_t size = newline + (has_newline ? 2 : 0);
    if (size <= capacity_ - used_) {
      // The piece and its line end fit: no flush can be needed.
      char* dst = buffer_.get() + used_;
      std::memcpy(dst, text.data(), newline);
      if (has_newline) {
        dst[newline] = '\r';
        dst[newline + 1] = '\n';
      }
      used_ += size;
    } else {
      ORBNOTE_RETURN_IF_ERROR(append(text.substr(0, newline)));
      if (has_newline) ORBNOTE_RETURN_IF_ERROR(append("\r\n"));
    }
    text.remove_prefix(has_newline ? newline + 1 : newline);
  }
  return Status::Ok();
}

Status WriteBuffer::flush() {
  if (used_ == 0) return Status::Ok();
  size_t used = used_;
  used_ = 0;
  written_ += used;
  return file_->write(buffer_.get(), used);
}

}  // namespace orbnote::platform
