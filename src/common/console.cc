/*
 * Builds the program's output lines and relays stream output through a buffer that remembers its
 * first failure. CheckedBuffer hands characters, blocks and flushes straight to its target, and
 * each of these paths ends in fail() when the target refuses. The text functions keep no state
 * between calls. The changed-record line is assembled by pointer in a stack buffer, with put, pad
 * and put_right relying on their caller for room.
 */
#include "common/console.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "common/format.h"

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

}  // namespace

CheckedBuffer::int_type CheckedBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  // Cleared first, so that fail() can't mistake an errno left by earlier code for the reason of
  // this write.
  errno = 0;
  if (target_ == nullptr ||
      traits_type::eq_int_type(target_->sputc(traits_type::to_char_type(c)), traits_type::eof())) {
    return fail();
  }
  return c;
}

std::streamsize CheckedBuffer::xsputn(const char* data, std::streamsize size) {
  errno = 0;
  const std::streamsize done = target_ == nullptr ? 0 : target_->sputn(data, size);
  // A short count is a failure too, but the caller still gets the number of bytes taken, say 3 of
  // 10.
  if (done != size) fail();
  return done;
}

int CheckedBuffer::sync() {
  errno = 0;
  if (target_ == nullptr || target_->pubsync() != 0) {
    fail();
    return -1;
  }
  return 0;
}

CheckedBuffer::int_type CheckedBuffer::fail() {
  // Later failures still return eof but leave the first reason in place.
  if (!failed_) {
    failed_ = true;
    error_ = errno;
    reason_ = errno != 0 ? std::strerror(errno) : "write error";
  }
  return traits_type::eof();
}

bool CheckedBuffer::reader_gone() const { return failed_ && error_ == EPIPE; }

std::string source_not_found(std::string_view name) {
  std::string text = "\nFile '";
  text += name;
  text += "' not found\n";
  return text;
}

namespace {
constexpr std::string_view kUpdatingBefore = "Updating document file '";
constexpr std::string_view kUpdatingAfter = "'\n";
}  // namespace

void write_updating_document(std::ostream& out, std::string_view name) {
  // One write, without a string of its own: this runs once a block. A name
  // longer than any document's goes in pieces.
  char line[kUpdatingBefore.size() + 16 + kUpdatingAfter.size()];
  // 16 is the room for the name in the buffer of 24 + 16 + 2 bytes, which needs no terminator.
  if (name.size() > 16) {
    out << kUpdatingBefore << name << kUpdatingAfter;
    return;
  }
  char* end = std::copy(kUpdatingBefore.begin(), kUpdatingBefore.end(), line);
  end = std::copy(name.begin(), name.end(), end);
  end = std::copy(kUpdatingAfter.begin(), kUpdatingAfter.end(), end);
  out.write(line, end - line);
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
  // At most 376 of the 512 bytes are used: 17 of padding, 10 and 23 of fixed text, 11 for the
  // number, 314 for the frequency and the newline. The name, of any length, stays out of the
  // buffer.
  char* end = rest;
  if (name.size() < 17) end = pad(end, 17 - name.size());
  end = put(end, "  Object: ");
  char number[16];
  const char* number_end = std::to_chars(number, number + sizeof number, object_number).ptr;
  end = put_right(end, std::string_view(number, static_cast<size_t>(number_end - number)), 6);
  end = put(end, "     Beacon frequency: ");
  char fixed[kFrequencyRoom];
  // A finite value has at least five characters (0.5 gives 0.500), so the width pads only shorter
  // texts such as inf.
  end = put_right(end, std::string_view(fixed, format_frequency(fixed, frequency)), 5);
  *end++ = '\n';
  text += name;
  text.append(rest, static_cast<size_t>(end - rest));
}

std::string record_changed(std::string_view name, int32_t object_number, double frequency) {
  std::string text;
  append_record_changed(text, name, object_number, frequency);
  return text;
}

std::string lines_processed(int64_t line_count) {
  return std::to_string(line_count) + " lines processed\n";
}

}  // namespace orbnote::console
