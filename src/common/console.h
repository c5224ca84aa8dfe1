// Every text the program prints on standard output, byte for byte. The board
// operator's scripts read these lines: change none of them.
#ifndef ORBNOTE_COMMON_CONSOLE_H_
#define ORBNOTE_COMMON_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "common/format.h"

namespace orbnote::console {

// Text for a stream, gathered in one string and passed on in pieces of about
// 16 KiB, so that a line costs no stream call of its own. What is left goes
// out on flush() or when the object goes.
class Pieces {
 public:
  explicit Pieces(std::ostream& out) : out_(out) {}
  ~Pieces() { flush(); }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  std::ostream& stream() const { return out_; }
  // The text not passed on yet; append whole lines to it.
  std::string& text() { return text_; }
  // Passes the text on once a piece is full.
  void line_done() {
    if (text_.size() >= kPieceSize) flush();
  }
  void flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  static constexpr size_t kPieceSize = 16 * 1024;

  std::ostream& out_;
  std::string text_;
};

// A stream buffer that passes everything on unbuffered to `target` and
// keeps the first failure with the system's reason at that moment: what a
// program checks before it says its output is complete.
class CheckedBuffer final : public std::streambuf {
 public:
  explicit CheckedBuffer(std::streambuf* target) : target_(target) {}

  bool failed() const { return failed_; }
  // strerror's text for the failure, or "write error" without one.
  const std::string& reason() const { return reason_; }
  // The failure was a pipe whose reader has gone (EPIPE).
  bool reader_gone() const;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  int_type fail();

  std::streambuf* target_;
  bool failed_ = false;
  int error_ = 0;
  std::string reason_;
};

inline constexpr std::string_view kTitle =
    "ORBNOTE files and beacon frequency update program\n"
    "for VARNO packet BBS\n"
    "Version 2.0 - March 1995 - Ostrevin\n";
inline constexpr std::string_view kUsage = "\nUsage: ORBNOTE file_name (see doc file)\n";
inline constexpr std::string_view kDatabaseNotFound = "SATEL.DAT file not found\n";
inline constexpr std::string_view kUpdatingDatabase = "Updating SATEL.DAT data base:\n";

// "\nFile 'NAME' not found\n", with the name exactly as typed.
std::string source_not_found(std::string_view name);
// Writes "Updating document file 'NAME'\n" to `out`.
void write_updating_document(std::ostream& out, std::string_view name);
// "Error: impossible to create document file 'NAME'\n" then "on line N\n".
std::string document_error(std::string_view name, int64_t line_number);
// The line for one changed database record: the name padded to 17 columns,
// the object number in 6 columns and the frequency with 3 decimals.
std::string record_changed(std::string_view name, int32_t object_number, double frequency);
// The same line, appended to `text` (so that a caller can reuse one buffer).
void append_record_changed(std::string& text, std::string_view name, int32_t object_number,
                           double frequency);
// The record lines' frequency format, kept under the console's names too.
using ::orbnote::append_frequency;
using ::orbnote::format_frequency;
using ::orbnote::kFrequencyRoom;
using ::orbnote::three_decimals;
// "N lines processed\n"
std::string lines_processed(int64_t line_count);

}  // namespace orbnote::console

#endif  // ORBNOTE_COMMON_CONSOLE_H_
