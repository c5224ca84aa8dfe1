// The DOS text-file conventions, done by the program itself so that every
// system reads and writes the same bytes:
//  - reading: carriage returns (0x0D) are dropped wherever they stand, a
//    Ctrl-Z (0x1A) ends the input, and a line ends after its line feed;
//  - writing: every line feed goes out as carriage return + line feed.
#ifndef ORBNOTE_PLATFORM_DOS_TEXT_H_
#define ORBNOTE_PLATFORM_DOS_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/status.h"
#include "platform/file.h"

namespace orbnote::platform {

// The offset of the first line feed, carriage return or Ctrl-Z in
// `data[0, size)`, or `size` when there is none: the reader's one scan of
// every byte. `find_line_control` is the build's fastest form for this
// machine (SSE2, NEON, or the portable one), `find_line_control_portable`
// the plain C++ form every machine can run; both give the same answers.
size_t find_line_control(const char* data, size_t size);
size_t find_line_control_portable(const char* data, size_t size);

// Reads a text file once, front to back, as lines of at most `kMaxLine`
// characters. Holds one read buffer and one line: memory does not depend on
// the size of the file. A line that lies whole in the read buffer is handed
// out in place, without a copy (a carriage return just before its line feed
// is overwritten there); only a line that straddles two reads or holds
// another carriage return is assembled in a buffer of its own.
class DosTextReader {
 public:
  // The most characters one line read delivers; a longer physical line
  // arrives as several lines.
  static constexpr size_t kMaxLine = 161;

  static constexpr size_t kDefaultBufferSize = 64 * 1024;

  // Reads `file` in pieces of `buffer_size` bytes.
  explicit DosTextReader(File* file, size_t buffer_size = kDefaultBufferSize);

  // Sets `*line` to the next line (its line feed included when it has one,
  // and then as its last byte only), valid until the next call. An empty
  // line means the input is exhausted. A read error is a failure, never the
  // end of the input.
  Status read_line(std::string_view* line);

  // After the input is exhausted: whether it ended at a Ctrl-Z with text
  // after it (any byte but whitespace, NUL and Ctrl-Z) in the file, and
  // whether that Ctrl-Z stood inside a line (after characters of the last
  // line read) rather than at the start of one. Reads on past the Ctrl-Z
  // up to the first such byte.
  Status text_after_end(bool* text, bool* inside_line);

  // For a caller that must say later, by a checksum, which bytes it read:
  // the offset in the file of the read buffer's first byte (the reader's
  // offsets count from where the file was when it started).
  uint64_t buffer_start() const { return buffer_start_; }
  // From now on keeps the CRC-32 of the bytes the reader passes, as the
  // file holds them, going on from `crc_before`, that of the file's first
  // buffer_start() bytes.
  void keep_crc(uint32_t crc_before);
  // When the reader keeps the CRC, and the bytes passed so far end just
  // after the line feed of the last line handed out, or with the file, and
  // no Ctrl-Z ended the input: true, with their number and their CRC-32.
  bool passed_to_line_end(uint64_t* size, uint32_t* crc);

 private:
  // Takes the buffer's bytes from crc_mark_ to `to` into the CRC.
  void fold_crc(size_t to);
  Status refill();
  // The line from `pos_` on, gathered into `line_` across refills and
  // carriage returns; its first `plain` bytes hold no control byte.
  Status read_line_copied(size_t plain, std::string_view* line);

  File* file_;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
  bool ended_at_mark_ = false;  // a Ctrl-Z ended the input
  bool mark_inside_line_ = false;
  size_t after_mark_ = 0;  // where the buffer's bytes after the Ctrl-Z begin
  uint64_t buffer_start_ = 0;
  // A line handed out in place whose carriage return gave way to its line
  // feed gets it back at the next call (the CRC counts the file's bytes);
  // otherwise this points at a byte of no use.
  char* restore_at_ = &spare_;
  char spare_ = 0;
  bool keeps_crc_ = false;
  uint32_t crc_ = 0;  // of the bytes before the buffer's crc_mark_-th
  size_t crc_mark_ = 0;
  char line_[kMaxLine];
};

// Collects output for one file and writes it in large pieces.
class WriteBuffer {
 public:
  explicit WriteBuffer(size_t capacity = 64 * 1024);

  // The file the buffer writes to; flush before changing it. Starts the
  // count of bytes written anew.
  void attach(File* file) {
    file_ = file;
    written_ = 0;
  }
  // The bytes written to the file since attach().
  uint64_t written() const { return written_; }

  Status append(std::string_view data) {
    if (data.size() <= capacity_ - used_) {
      std::char_traits<char>::copy(buffer_.get() + used_, data.data(), data.size());
      used_ += data.size();
      return Status::Ok();
    }
    return append_slow(data);
  }
  // Appends `text` with every line feed written as carriage return + line feed.
  Status append_dos_text(std::string_view text);
  // The same for a line as DosTextReader delivers it, or for a tail of one
  // (a line feed can only be its last byte, so the line is not searched),
  // when the buffer has room for it and its line end: no write is needed.
  // Returns false, having appended nothing, when it has not; then
  // append_dos_text() appends it.
  bool try_append_dos_line(std::string_view line) {
    const bool line_feed = !line.empty() && line.back() == '\n';
    const size_t text = line.size() - line_feed;
    if (text + 2 > capacity_ - used_) return false;
    char* dst = buffer_.get() + used_;
    std::char_traits<char>::copy(dst, line.data(), text);
    dst[text] = '\r';
    dst[text + 1] = '\n';
    used_ += text + (line_feed ? 2 : 0);
    return true;
  }
  Status flush();

 private:
  Status append_slow(std::string_view data);

  File* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
  uint64_t written_ = 0;
};

}  // namespace orbnote::platform

#endif  // ORBNOTE_PLATFORM_DOS_TEXT_H_
