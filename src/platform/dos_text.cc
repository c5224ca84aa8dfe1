#include "platform/dos_text.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orbnote::platform {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1a';

// The offset of the first `c` in `data[0, size)`, or `size` when there is none.
size_t find_byte(const char* data, size_t size, char c) {
  const void* found = std::memchr(data, c, size);
  return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
}

// Copies the bytes of `src[0, size)` before the first control byte (a line
// feed ends the line, a carriage return is dropped, a Ctrl-Z ends the input)
// to `dst`, which has room for `size` bytes, and returns how many they are.
#if defined(__SSE2__)
bool is_control_byte(char c) { return c == '\n' || c == kCarriageReturn || c == kEndOfText; }

// Sixteen bytes are tested and copied at a time. A block is stored whole
// even when it holds the control byte: the bytes after it stay within `size`
// and are not counted.
size_t copy_plain_run(char* dst, const char* src, size_t size) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8(kCarriageReturn);
  const __m128i end_of_text = _mm_set1_epi8(kEndOfText);
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), block);
    const __m128i controls = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, line_feed), _mm_cmpeq_epi8(block, carriage_return)),
        _mm_cmpeq_epi8(block, end_of_text));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(controls));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  for (; i < size; ++i) {
    if (is_control_byte(src[i])) return i;
    dst[i] = src[i];
  }
  return size;
}
#else
size_t copy_plain_run(char* dst, const char* src, size_t size) {
  size = find_byte(src, size, '\n');
  size = find_byte(src, size, kCarriageReturn);
  size = find_byte(src, size, kEndOfText);
  std::memcpy(dst, src, size);
  return size;
}
#endif

}  // namespace

DosTextReader::DosTextReader(File* file, size_t buffer_size)
    : file_(file), buffer_(new char[buffer_size]), buffer_size_(buffer_size) {}

Status DosTextReader::refill() {
  size_t got = 0;
  ORBNOTE_RETURN_IF_ERROR(file_->read(buffer_.get(), buffer_size_, &got));
  pos_ = 0;
  end_ = got;
  if (got == 0) at_end_ = true;
  return Status::Ok();
}

Status DosTextReader::read_line(std::string_view* line) {
  size_t length = 0;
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
    const size_t run = copy_plain_run(line_ + length, data, window);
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
  if (hook_ != nullptr) {
    FirstWrite* hook = hook_;
    hook_ = nullptr;
    ORBNOTE_RETURN_IF_ERROR(hook->before_first_write());
  }
  written_ += used;
  return file_->write(buffer_.get(), used);
}

}  // namespace orbnote::platform
