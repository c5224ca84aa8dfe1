// The floor of a documents run, the yardstick of the benchmark's docs rows:
// the least work any program must do for the same result. It reads
// bulletin.txt once in 64 KiB pieces, finds each line's end with memchr,
// and appends every block (from a line with a digit first and a colon
// sixth, up to the next line that begins with neither a colon nor such a
// number) to its document, named as a run names it, with one open and one write, a stamp line
// first; the lines' bytes from the seventh on are copied as they stand
// (a bulletin with CR LF line ends gives the documents' line ends). No
// other classification, no warnings, no journal; one syncfs at the end, as
// a run makes every document durable. POSIX only.
//
//     floor            (in the board directory)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr char kStamp[] = "\r\n01/01/2000 - 00:00:00\r\n";

int document_ = -1;
std::string block_;

bool close_block() {
  if (document_ < 0) return true;
  const bool ok =
      write(document_, block_.data(), block_.size()) == static_cast<ssize_t>(block_.size());
  close(document_);
  document_ = -1;
  return ok;
}

bool line(const char* text, size_t size) {
  const bool object = size > 6 && text[0] >= '0' && text[0] <= '9' && text[5] == ':';
  if (object) {
    if (!close_block()) return false;
    int number = 0;
    for (int i = 0; i < 5; ++i) number = number * 10 + (text[i] - '0');
    const std::string name = std::to_string(number) + ".SAT";
    document_ = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (document_ < 0) return false;
    block_.assign(kStamp, sizeof kStamp - 1);
  } else if (size == 0 || text[0] != ':') {
    return close_block();
  }
  if (document_ >= 0 && size > 6) block_.append(text + 6, size - 6);
  return true;
}

}  // namespace

int main() {
  const int source = open("bulletin.txt", O_RDONLY);
  if (source < 0) return 1;
  static char buffer[kPiece + 4096];
  size_t kept = 0;  // the start of a line that the last piece cut
  for (;;) {
    const ssize_t got = read(source, buffer + kept, kPiece);
    if (got < 0) return 1;
    const size_t end = kept + static_cast<size_t>(got);
    size_t pos = 0;
    for (;;) {
      const void* found = std::memchr(buffer + pos, '\n', end - pos);
      if (found == nullptr) break;
      const size_t next = static_cast<size_t>(static_cast<const char*>(found) - buffer) + 1;
      if (!line(buffer + pos, next - pos)) return 1;
      pos = next;
    }
    kept = end - pos;
    if (kept > 4096) return 1;  // a line longer than any of the workloads
    std::memmove(buffer, buffer + pos, kept);
    if (got == 0) break;
  }
  if (kept > 0 && !line(buffer, kept)) return 1;
  if (!close_block()) return 1;
  const int board = open(".", O_RDONLY);
  if (board < 0 || syncfs(board) != 0) return 1;
  std::printf("floor done\n");
  return 0;
}
