// The bytes of a batch of blocks, read ahead of the documents they go to, so
// that the journal can say where each block begins and ends before the
// first of them reaches a document. The first kParkedMemory bytes stay in
// memory; the rest go to a scratch file outside the board, unnamed, which
// nothing outlives. Read back in order, in large pieces.
#ifndef ORBNOTE_DOCUMENTS_PARKED_BYTES_H_
#define ORBNOTE_DOCUMENTS_PARKED_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/file.h"

namespace orbnote {

inline constexpr size_t kParkedMemory = 64 * 1024;

class ParkedBytes {
 public:
  // `keep`: false for a run that only looks, which counts the bytes and
  // keeps none.
  explicit ParkedBytes(bool keep);

  uint64_t size() const { return spilled_ + used_; }
  // Appends `text` with every line feed written as carriage return + line feed.
  Status append_dos_text(std::string_view text);
  // The same for a line as DosTextReader delivers it, or for a tail of one
  // (a line feed can only be its last byte, so the line is not searched),
  // when memory has room for it and its line end. Returns false, having
  // appended nothing, when it has not; then append_dos_text() appends it.
  bool try_append_dos_line(std::string_view line) {
    const bool line_feed = !line.empty() && line.back() == '\n';
    const size_t text = line.size() - line_feed;
    if (text + 2 > kParkedMemory - used_) return false;
    const size_t added = text + (line_feed ? 2 : 0);
    if (!keep_) {
      spilled_ += added;
      return true;
    }
    char* dst = memory_.get() + used_;
    std::char_traits<char>::copy(dst, line.data(), text);
    dst[text] = '\r';
    dst[text + 1] = '\n';
    used_ += added;
    return true;
  }
  // Forgets the bytes from `size` on (a block that is not filed).
  void drop_from(uint64_t size);
  // Hands the bytes from `offset` to `offset + size` (which must lie within
  // size()) to `sink`, in order, in one or more pieces (nothing when the
  // bytes are not kept). Reads must go forward: each starts at or after
  // the last one's start.
  template <typename Sink>
  Status read(uint64_t offset, uint64_t size, Sink&& sink) {
    if (!keep_) return Status::Ok();
    while (size > 0) {
      const char* piece = nullptr;
      size_t length = 0;
      ORBNOTE_RETURN_IF_ERROR(piece_at(offset, size, &piece, &length));
      ORBNOTE_RETURN_IF_ERROR(sink(piece, length));
      offset += length;
      size -= length;
    }
    return Status::Ok();
  }
  // Empties it for the next batch; the scratch file stays for reuse.
  void clear();

 private:
  // Writes the bytes in memory to the scratch file, making it first.
  Status spill();
  // The longest piece of the bytes at `offset` (at most `size`) in memory.
  Status piece_at(uint64_t offset, uint64_t size, const char** piece, size_t* length);

  bool keep_;
  std::unique_ptr<char[]> memory_;
  size_t used_ = 0;       // bytes in memory, after the spilled ones
  uint64_t spilled_ = 0;  // bytes in the scratch file (or counted, when not kept)
  platform::File scratch_;
  std::unique_ptr<char[]> window_;  // the scratch file's bytes read back
  uint64_t window_start_ = 0;
  size_t window_size_ = 0;
};

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_PARKED_BYTES_H_
