#include "platform/dos_text.h"

#include <cstring>

namespace orbnote::platform {
namespace {

constexpr size_t kReadBufferSize = 64 * 1024;
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1a';

}  // namespace

DosTextReader::DosTextReader(File* file)
    : file_(file), buffer_(new char[kReadBufferSize]) {}

Status DosTextReader::refill() {
  size_t got = 0;
  ORBNOTE_RETURN_IF_ERROR(file_->read(buffer_.get(), kReadBufferSize, &got));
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
    char c = buffer_[pos_++];
    if (c == kCarriageReturn) continue;
    if (c == kEndOfText) {
      // Nothing after a Ctrl-Z is read, not even the rest of the buffer.
      at_end_ = true;
      pos_ = end_;
      break;
    }
    line_[length++] = c;
    if (c == '\n') break;
  }
  *line = std::string_view(line_, length);
  return Status::Ok();
}

WriteBuffer::WriteBuffer(size_t capacity)
    : buffer_(new char[capacity]), capacity_(capacity) {}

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
  size_t start = 0;
  while (start < text.size()) {
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    if (found == nullptr) return append(text.substr(start));
    size_t newline = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    ORBNOTE_RETURN_IF_ERROR(append(text.substr(start, newline - start)));
    ORBNOTE_RETURN_IF_ERROR(append("\r\n"));
    start = newline + 1;
  }
  return Status::Ok();
}

Status WriteBuffer::flush() {
  if (used_ == 0) return Status::Ok();
  size_t used = used_;
  used_ = 0;
  return file_->write(buffer_.get(), used);
}

}  // namespace orbnote::platform
