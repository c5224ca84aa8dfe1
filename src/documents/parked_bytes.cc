/*
 * Appended text gathers in a memory buffer, which moves to the scratch file when it is full and
 * more bytes come. The stream is thus the spilled_ bytes followed by the used_ bytes in memory,
 * and offsets count across both. Reads point straight into the buffer or into a window loaded from
 * the file, while dropping and clearing only move counters.
 */
#include "documents/parked_bytes.h"

#include <algorithm>

namespace orbnote {

ParkedBytes::ParkedBytes(bool keep) : keep_(keep) {
  if (keep_) memory_.reset(new char[kParkedMemory]);
}

Status ParkedBytes::append_dos_text(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t line_feed = text.find('\n', at);
    const size_t end = line_feed == std::string_view::npos ? text.size() : line_feed;
    // The text before the line feed, in pieces that fit, then CR LF.
    while (at < end) {
      if (used_ == kParkedMemory) ORBNOTE_RETURN_IF_ERROR(spill());
      const size_t take = std::min(end - at, kParkedMemory - used_);
      if (keep_) {
        std::char_traits<char>::copy(memory_.get() + used_, text.data() + at, take);
        used_ += take;
      } else {
        spilled_ += take;
      }
      at += take;
    }
    if (line_feed == std::string_view::npos) break;
    // Room is checked for each byte, so a pair may straddle a spill: with 65535 bytes used, CR
    // fills the buffer and LF opens the next one.
    for (char c : {'\r', '\n'}) {
      if (used_ == kParkedMemory) ORBNOTE_RETURN_IF_ERROR(spill());
      if (keep_) {
        memory_[used_++] = c;
      } else {
        ++spilled_;
      }
    }
    at = line_feed + 1;
  }
  return Status::Ok();
}

void ParkedBytes::drop_from(uint64_t size) {
  if (size >= spilled_) {
    // With 65536 bytes spilled and 100 in memory, a size of 65540 leaves 4 in memory.
    used_ = static_cast<size_t>(size - spilled_);
    return;
  }
  // What was spilled after `size` is written over by the next spill.
  spilled_ = size;
  used_ = 0;
  // The window may hold dropped bytes, which would be served in place of their successors.
  window_size_ = 0;
}

Status ParkedBytes::spill() {
  if (!keep_) return Status::Ok();
  if (!scratch_.is_open()) ORBNOTE_RETURN_IF_ERROR(platform::File::open_scratch(&scratch_));
  ORBNOTE_RETURN_IF_ERROR(scratch_.write_at(spilled_, memory_.get(), used_));
  // Counted only after the write succeeds, so a failed spill leaves size() unchanged.
  spilled_ += used_;
  used_ = 0;
  return Status::Ok();
}

Status ParkedBytes::piece_at(uint64_t offset, uint64_t size, const char** piece, size_t* length) {
  if (offset + size > spilled_ + used_) {
    return Status::IoError("cannot read back the blocks read ahead: past their end");
  }
  if (offset >= spilled_) {
    *piece = memory_.get() + (offset - spilled_);
    *length = static_cast<size_t>(std::min<uint64_t>(size, spilled_ + used_ - offset));
    return Status::Ok();
  }
  if (offset < window_start_ || offset >= window_start_ + window_size_) {
    if (!window_) window_.reset(new char[kParkedMemory]);
    window_start_ = offset;
    window_size_ = 0;
    // Stops at spilled_, since the file may still hold dropped or earlier bytes beyond it.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kParkedMemory, spilled_ - offset));
    while (window_size_ < want) {
      size_t got = 0;
      ORBNOTE_RETURN_IF_ERROR(scratch_.read_at(offset + window_size_, window_.get() + window_size_,
                                               want - window_size_, &got));
      if (got == 0) return Status::IoError("cannot read back " + scratch_.path() + ": it is short");
      window_size_ += got;
    }
  }
  const size_t at = static_cast<size_t>(offset - window_start_);
  *piece = window_.get() + at;
  *length = static_cast<size_t>(std::min<uint64_t>(size, window_size_ - at));
  return Status::Ok();
}

void ParkedBytes::clear() {
  used_ = 0;
  spilled_ = 0;
  // The next batch reuses the same offsets, so the old window must not match them.
  window_start_ = 0;
  window_size_ = 0;
}

}  // namespace orbnote
