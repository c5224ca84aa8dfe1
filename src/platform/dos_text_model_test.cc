#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/dos_text.h"
#include "testing/scratch_dir.h"

namespace orbnote::platform {
namespace {

using testing::ScratchDir;

// The reading rules one byte at a time: carriage returns dropped, Ctrl-Z
// ends the input, a line ends after its line feed or at 161 characters.
std::vector<std::string> model_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\x1a') break;
    line += c;
    if (c == '\n' || line.size() == DosTextReader::kMaxLine) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> reader_lines(const ScratchDir& dir, const std::string& bytes,
                                      size_t buffer_size) {
  dir.write("source", bytes);
  File file;
  EXPECT_TRUE(File::open_read(dir.path("source"), &file).ok());
  DosTextReader reader(&file, buffer_size);
  std::vector<std::string> lines;
  for (;;) {
    std::string_view line;
    EXPECT_TRUE(reader.read_line(&line).ok());
    if (line.empty()) break;
    lines.emplace_back(line);
  }
  return lines;
}

// Random texts, rich in the bytes the reader treats apart and in long runs
// of plain ones (the reader takes those in blocks), read through buffers of
// many sizes so that every byte kind lands on a buffer's edge.
TEST(DosTextReaderModelTest, SameLinesAsByteByByte) {
  ScratchDir dir;
  std::mt19937 random(1995);
  const std::string rare = std::string("\r\n\x1a\t \0\xff", 7);
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    const size_t size = random() % 1500;
    const unsigned plain_share = 1 + random() % 64;  // long or short plain runs
    while (bytes.size() < size) {
      const size_t pick = random() % (plain_share + rare.size());
      if (pick < plain_share) {
        bytes += static_cast<char>('a' + random() % 26);
      } else {
        const char c = rare[pick - plain_share];
        // A Ctrl-Z ends everything: keep it rare so that most texts go on.
        if (c == '\x1a' && random() % 8 != 0) continue;
        bytes += c;
      }
    }
    const std::vector<std::string> expected = model_lines(bytes);
    for (size_t buffer_size : {1, 2, 3, 7, 15, 16, 17, 33, 160, 161, 162, 4096}) {
      ASSERT_EQ(reader_lines(dir, bytes, buffer_size), expected)
          << "round " << round << ", buffer " << buffer_size;
    }
  }
}

}  // namespace
}  // namespace orbnote::platform
