// Every text the program prints on standard output, byte for byte. The board
// operator's scripts read these lines: change none of them.
#ifndef ORBNOTE_COMMON_CONSOLE_H_
#define ORBNOTE_COMMON_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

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

inline constexpr std::string_view kTitle =
    "ORBNOTE files and beacon frequency update program\n"
    "for VARNO packet BBS\n"
    "Version 2.0 - March 1995 - Ostrevin\n";
inline constexpr std::string_view kUsage = "\nUsage: ORBNOTE file_name (see doc file)\n";
inline constexpr std::string_view kDatabaseNotFound = "SATEL.DAT file not found\n";
inline constexpr std::string_view kUpdatingDatabase = "Updating SATEL.DAT data base:\n";

// "\nFile 'NAME' not found\n", with the name exactly as typed.
std::string source_not_found(std::string_view name);
// "Updating document file 'NAME'\n"
std::string updating_document(std::string_view name);
// "Error: impossible to create document file 'NAME'\n" then "on line N\n".
std::string document_error(std::string_view name, int64_t line_number);
// The line for one changed database record: the name padded to 17 columns,
// the object number in 6 columns and the frequency with 3 decimals.
std::string record_changed(std::string_view name, int32_t object_number, double frequency);
// The same line, appended to `text` (so that a caller can reuse one buffer).
void append_record_changed(std::string& text, std::string_view name, int32_t object_number,
                           double frequency);
// `value` with three decimals, as the record line prints a frequency.
std::string three_decimals(double value);
// `value` as the record lines print it, "%.3f", appended to `text`.
void append_frequency(std::string& text, double value);
// The same characters written to `dst`, which has room for kFrequencyRoom
// (a finite double has at most 309 integer digits); returns their number.
inline constexpr size_t kFrequencyRoom = 400;
size_t format_frequency(char* dst, double value);
// "N lines processed\n"
std::string lines_processed(int64_t line_count);

}  // namespace orbnote::console

#endif  // ORBNOTE_COMMON_CONSOLE_H_
