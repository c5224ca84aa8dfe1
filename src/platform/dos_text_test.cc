#include "platform/dos_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "testing/dos_text_model.h"
#include "testing/scratch_dir.h"

namespace orbnote::platform {
namespace {

using testing::ScratchDir;

// The lines the reader delivers for `bytes`, read through a buffer of
// `buffer_size` bytes.
std::vector<std::string> read_lines(const std::string& bytes,
                                    size_t buffer_size = DosTextReader::kDefaultBufferSize) {
  static const ScratchDir dir;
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

// What follows the Ctrl-Z that ends the input: text, or only filler
// (whitespace, NUL, more Ctrl-Z), found also beyond the buffer it stands in.
TEST(DosTextReaderTest, TextAfterTheEnd) {
  struct Case {
    std::string bytes;
    bool text;
    bool inside_line;
  } cases[] = {
      {"a\n", false, false},
      {"a\n\x1a", false, false},
      {std::string("a\n\x1a\r\n \t\0\x1a\x1a", 10), false, false},
      {"a\n\x1a"
       "b",
       true, false},
      {"a\x1a"
       "b\n",
       true, true},
      {"a\n\x1a" + std::string(100, ' ') + "b", true, false},  // beyond a 16-byte buffer
      {"a\n\x1a" + std::string(100, '\n'), false, false},
  };
  static const ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    dir.write("source", c.bytes);
    File file;
    ASSERT_TRUE(File::open_read(dir.path("source"), &file).ok());
    DosTextReader reader(&file, 16);
    std::string_view line;
    do {
      ASSERT_TRUE(reader.read_line(&line).ok());
    } while (!line.empty());
    bool text = !c.text;
    bool inside_line = !c.inside_line;
    ASSERT_TRUE(reader.text_after_end(&text, &inside_line).ok());
    EXPECT_EQ(text, c.text);
    if (c.text) {
      EXPECT_EQ(inside_line, c.inside_line);
    }
    // Lines stay exhausted.
    ASSERT_TRUE(reader.read_line(&line).ok());
    EXPECT_TRUE(line.empty());
  }
}

// A random text of at least `size` bytes: letters, and now and then (one
// pick in `plain_share` + 1 each) a byte of `rare`, a line feed as CR LF
// where `dos_line_ends`; a Ctrl-Z is kept rare so that most texts go on.
std::string random_text(std::mt19937& random, size_t size, size_t plain_share,
                        const std::string& rare, bool dos_line_ends) {
  std::string bytes;
  while (bytes.size() < size) {
    const size_t pick = random() % (plain_share + rare.size());
    if (pick < plain_share) {
      bytes += static_cast<char>('a' + random() % 26);
    } else {
      const char c = rare[pick - plain_share];
      if (c == '\x1a' && random() % 8 != 0) continue;
      if (c == '\n' && dos_line_ends) bytes += '\r';
      bytes += c;
    }
  }
  return bytes;
}

// Random texts, rich in the bytes the reader treats apart and in long runs
// of plain ones (the reader takes those in blocks), read through buffers of
// many sizes so that every byte kind lands on a buffer's edge. Half of them
// end their lines as DOS does, CR LF, which the reader takes in place.
TEST(DosTextReaderModelTest, SameLinesAsByteByByte) {
  std::mt19937 random(1995);
  const std::string rare = std::string("\r\n\x1a\t \0\xff\x1f\x80", 9);
  for (int round = 0; round < 400; ++round) {
    const size_t size = random() % 1500;
    const size_t plain_share = 1 + random() % 64;  // long or short plain runs
    const std::string bytes = random_text(random, size, plain_share, rare, round % 2 == 1);
    const std::vector<std::string> expected = testing::model_dos_lines(bytes);
    for (size_t buffer_size : {1, 2, 3, 7, 15, 16, 17, 33, 160, 161, 162, 4096}) {
      ASSERT_EQ(read_lines(bytes, buffer_size), expected)
          << "round " << round << ", buffer " << buffer_size;
    }
  }
}

// The CRC-32 the reader keeps of the bytes it passes: at every line end,
// that of the file's bytes up to the line's line feed as the file holds
// them (its carriage returns too, though lines handed out in place lose
// theirs), from whichever line it is asked to keep it on; never past a
// Ctrl-Z, nor in the middle of a line (a long line's pieces).
TEST(DosTextReaderModelTest, KeptCrcIsThatOfTheFilesBytesToEachLineEnd) {
  std::mt19937 random(31);
  const std::string rare = std::string("\r\n\n\n\x1a\0", 6);
  static const ScratchDir dir;
  for (int round = 0; round < 300; ++round) {
    const size_t size = random() % 2000;
    const size_t plain_share = 1 + random() % 200;  // up to lines longer than 161
    const std::string bytes = random_text(random, size, plain_share, rare, round % 2 == 1);
    const size_t end_of_text = std::min(bytes.find('\x1a'), bytes.size());
    dir.write("source", bytes);
    for (size_t buffer_size : {1, 7, 16, 161, 200, 4096}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", buffer " + std::to_string(buffer_size));
      File file;
      ASSERT_TRUE(File::open_read(dir.path("source"), &file).ok());
      DosTextReader reader(&file, buffer_size);
      const size_t keep_from = random() % 8;  // the line after which it keeps it
      size_t lines = 0;
      size_t line_end = 0;  // where the line feeds of the lines read so far end
      for (;;) {
        if (lines == keep_from) {
          const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
          ASSERT_LE(reader.buffer_start(), bytes.size());
          reader.keep_crc(crc32_ieee(data, static_cast<size_t>(reader.buffer_start())));
        }
        std::string_view line;
        ASSERT_TRUE(reader.read_line(&line).ok());
        ++lines;
        uint64_t passed = 0;
        uint32_t crc = 0;
        const bool told = reader.passed_to_line_end(&passed, &crc);
        // Asked again at the same place, it says the same.
        uint64_t passed_again = 0;
        uint32_t crc_again = 0;
        EXPECT_EQ(reader.passed_to_line_end(&passed_again, &crc_again), told);
        EXPECT_EQ(passed_again, passed);
        EXPECT_EQ(crc_again, crc);
        if (lines <= keep_from) {
          EXPECT_FALSE(told);
          if (line.empty()) break;
          if (line.back() == '\n') line_end = bytes.find('\n', line_end) + 1;
          continue;
        }
        if (line.empty()) {
          // At the end: all of the file, unless a Ctrl-Z ended it.
          EXPECT_EQ(told, end_of_text == bytes.size());
          if (told) {
            EXPECT_EQ(passed, bytes.size());
            EXPECT_EQ(crc, crc32_ieee(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<size_t>(passed)));
          }
          break;
        }
        if (line.back() == '\n') line_end = bytes.find('\n', line_end) + 1;
        if (line.back() == '\n' && line_end <= end_of_text) {
          ASSERT_TRUE(told);
          EXPECT_EQ(passed, line_end);
        } else if (told) {
          // A last line without its line feed: the file's end.
          EXPECT_EQ(passed, bytes.size());
        }
        if (told) {
          EXPECT_EQ(crc, crc32_ieee(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<size_t>(passed)));
        }
      }
    }
  }
}

// Lines that fill the 161 characters exactly, or one more, with the CR of
// their CR LF at every place around the limit and the buffer's end.
TEST(DosTextReaderModelTest, LinesAtTheLimit) {
  std::string bytes;
  for (size_t length = 155; length <= 165; ++length) {
    bytes += std::string(length, 'x') + "\r\n";
    bytes += std::string(length, 'y') + "\r\r\n";
    bytes += std::string(length, 'z') + "\n";
  }
  const std::vector<std::string> expected = testing::model_dos_lines(bytes);
  for (size_t buffer_size : {161, 162, 163, 164, 320, 4096}) {
    EXPECT_EQ(read_lines(bytes, buffer_size), expected) << "buffer " << buffer_size;
  }
}

// The reader's scan in each form this build has, against a byte-by-byte
// look, at every length and start (alignment) of random texts with one or
// no control byte among bytes that come close to one (tab, NUL, 0x1f, 0x80).
TEST(DosTextReaderModelTest, ScansAgreeWithByteByByte) {
  std::mt19937 random(2026);
  const std::string fillers = std::string("ab \t\0\x1f\x80\xff\x0b\x0c\x19\x1b", 12);
  const std::string controls = "\n\r\x1a";
  for (int round = 0; round < 300; ++round) {
    std::string bytes(80, 'a');
    for (char& c : bytes) c = fillers[random() % fillers.size()];
    if (round % 4 != 0) bytes[random() % bytes.size()] = controls[random() % controls.size()];
    for (size_t start = 0; start < 16; ++start) {
      for (size_t size = 0; start + size <= bytes.size(); ++size) {
        const char* data = bytes.data() + start;
        size_t expected = 0;
        while (expected < size && controls.find(data[expected]) == std::string::npos) ++expected;
        ASSERT_EQ(find_line_control(data, size), expected) << round << " " << start << " " << size;
        ASSERT_EQ(find_line_control_portable(data, size), expected)
            << round << " " << start << " " << size;
      }
    }
    // In a block of the text's own size: a scan that reads past its end
    // fails under the sanitizers.
    for (size_t size = 0; size <= bytes.size(); ++size) {
      const std::unique_ptr<char[]> exact(new char[size]);
      std::memcpy(exact.get(), bytes.data(), size);
      const size_t expected = std::min(bytes.find_first_of(controls), size);
      ASSERT_EQ(find_line_control(exact.get(), size), expected) << round << " " << size;
      ASSERT_EQ(find_line_control_portable(exact.get(), size), expected) << round << " " << size;
    }
  }
}

TEST(WriteBufferTest, LineFeedsBecomeCarriageReturnLineFeed) {
  ScratchDir dir;
  File file;
  ASSERT_TRUE(File::create_new(dir.path("out"), &file).ok());
  WriteBuffer buffer(7);  // tiny: every piece crosses the buffer's end
  buffer.attach(&file);
  ASSERT_TRUE(buffer.append_dos_text("\nab\n\ncdefghijk\r\n").ok());
  ASSERT_TRUE(buffer.append("raw\n").ok());
  ASSERT_TRUE(buffer.append_dos_text("tail").ok());
  ASSERT_TRUE(buffer.flush().ok());
  EXPECT_EQ(dir.read("out"), "\r\nab\r\n\r\ncdefghijk\r\r\nraw\ntail");
}

// A reader's line, its line feed its last byte if any, through buffers that
// every line end crosses or fills exactly: a line that does not fit is
// refused whole and goes through append_dos_text().
TEST(WriteBufferTest, ReaderLinesGetCarriageReturnLineFeed) {
  for (size_t capacity : {1, 2, 3, 4, 5, 6, 7, 64}) {
    SCOPED_TRACE(capacity);
    ScratchDir dir;
    File file;
    ASSERT_TRUE(File::create_new(dir.path("out"), &file).ok());
    WriteBuffer buffer(capacity);
    buffer.attach(&file);
    int refused = 0;
    for (std::string_view line : {"abcd\n", "\n", "", "ef", "ghi\r\n", "jklmnop", "q\n"}) {
      if (buffer.try_append_dos_line(line)) continue;
      ++refused;
      ASSERT_TRUE(buffer.append_dos_text(line).ok());
    }
    ASSERT_TRUE(buffer.flush().ok());
    EXPECT_EQ(dir.read("out"), "abcd\r\n\r\nefghi\r\r\njklmnopq\r\n");
    EXPECT_EQ(buffer.written(), 26u);
    if (capacity == 64) {
      EXPECT_EQ(refused, 0);
    }
  }
}

}  // namespace
}  // namespace orbnote::platform
