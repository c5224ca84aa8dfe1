#include "platform/dos_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace orbnote::platform {
namespace {

using testing::ScratchDir;

std::vector<std::string> read_lines(const std::string& bytes) {
  ScratchDir dir;
  dir.write("source", bytes);
  File file;
  EXPECT_TRUE(File::open_read(dir.path("source"), &file).ok());
  DosTextReader reader(&file);
  std::vector<std::string> lines;
  for (;;) {
    std::string_view line;
    EXPECT_TRUE(reader.read_line(&line).ok());
    if (line.empty()) break;
    lines.emplace_back(line);
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(DosTextReaderTest, Lines) {
  EXPECT_EQ(read_lines(""), Lines{});
  EXPECT_EQ(read_lines("a\r\nb\n\nc"), (Lines{"a\n", "b\n", "\n", "c"}));
  EXPECT_EQ(read_lines("\r\r\n\ra\rb\r"), (Lines{"\n", "ab"}));
  EXPECT_EQ(read_lines("\r\r\r"), Lines{});
  EXPECT_EQ(read_lines("a\nb\x1a"
                       "c\nd\n"),
            (Lines{"a\n", "b"}));
  EXPECT_EQ(read_lines("\x1a"
                       "a\n"),
            Lines{});
  EXPECT_EQ(read_lines(std::string("a\0b\n", 4)), Lines{std::string("a\0b\n", 4)});
  EXPECT_EQ(read_lines(std::string(161, 'x') + "\n"), (Lines{std::string(161, 'x'), "\n"}));
  EXPECT_EQ(read_lines(std::string(160, 'x') + "\n"), Lines{std::string(160, 'x') + "\n"});
  // Carriage returns do not count towards the 161 characters.
  EXPECT_EQ(read_lines(std::string(160, 'x') + "\r\r\n"), Lines{std::string(160, 'x') + "\n"});
  EXPECT_EQ(read_lines(std::string(400, 'y')),
            (Lines{std::string(161, 'y'), std::string(161, 'y'), std::string(78, 'y')}));
}

TEST(DosTextReaderTest, LinesAcrossReadBuffers) {
  std::string text;
  Lines expected;
  for (int i = 0; i < 20000; ++i) {
    std::string line = std::to_string(i) + ": line";
    text += line + "\r\n";
    expected.push_back(line + "\n");
  }
  EXPECT_EQ(read_lines(text), expected);
}

TEST(WriteBufferTest, LineFeedsBecomeCarriageReturnLineFeed) {
  ScratchDir dir;
  File file;
  ASSERT_TRUE(File::create(dir.path("out"), &file).ok());
  WriteBuffer buffer(7);  // tiny: every piece crosses the buffer's end
  buffer.attach(&file);
  ASSERT_TRUE(buffer.append_dos_text("\nab\n\ncdefghijk\r\n").ok());
  ASSERT_TRUE(buffer.append("raw\n").ok());
  ASSERT_TRUE(buffer.append_dos_text("tail").ok());
  ASSERT_TRUE(buffer.flush().ok());
  EXPECT_EQ(dir.read("out"), "\r\nab\r\n\r\ncdefghijk\r\r\nraw\ntail");
}

}  // namespace
}  // namespace orbnote::platform
