#include "documents/journal_coding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/journal_test_support.h"

namespace orbnote {
namespace {

using namespace journal_testing;  // NOLINT
using testing::ScratchDir;

TEST(JournalTest, LayoutAndRoundTrip) {
  ScratchDir board;
  board.write("b.txt", "bulletin");
  JournalBatch batch;
  batch.filed_before = 9;
  batch.next_line = 4211;
  batch.new_database.device = 0x31;
  batch.new_database.inode = 0x32;
  batch.filed_lines = {11};
  JournalDocument document;
  document.number = 13001;
  document.file.device = 0x1112131415161718ULL;
  document.file.inode = 0x2122232425262728ULL;
  document.length_before = 0x0102030405060708ULL;
  document.end_of_text_cut = true;
  batch.documents = {document, JournalDocument{7, false, true, {}, 0}};
  batch.blocks = {JournalBlock{9, 0x41, 1}, JournalBlock{4210, 0x0A0B0C0D0E0F1011ULL, 0}};
  const JournalRun run = run_on(board);
  std::string bytes = encoded(batch, run);
  const size_t run_size = 64 + 5 + 4;
  const size_t body = 48 + 8 + 2 * 40 + 2 * 20;
  ASSERT_EQ(bytes.size(), run_size + 8 + body + 4);
  EXPECT_EQ(bytes.substr(0, 4), "OJN3");
  EXPECT_EQ(bytes.substr(52, 8), std::string("\xcb\x07\x03\x0f\x09\x05\x07\0", 8));
  EXPECT_EQ(bytes.substr(60, 9), std::string("\x05\0\0\0b.txt", 9));
  const std::string record = bytes.substr(run_size);
  EXPECT_EQ(record.substr(0, 8), std::string("OJNB\xb0\0\0\0", 8));
  EXPECT_EQ(record.substr(8, 16), std::string("\x09\0\0\0\0\0\0\0\x73\x10\0\0\0\0\0\0", 16));
  EXPECT_EQ(record.substr(8 + 32, 16), std::string("\x01\0\0\0\x02\0\0\0\x02\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(record.substr(8 + 48, 8), std::string("\x0b\0\0\0\0\0\0\0", 8));
  const std::string first = record.substr(8 + 56, 40);
  EXPECT_EQ(first.substr(0, 16), std::string("13001.SAT\0\0\0\x01\0\0\0", 16));
  EXPECT_EQ(first.substr(16, 8), "\x18\x17\x16\x15\x14\x13\x12\x11");
  EXPECT_EQ(first.substr(32, 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_EQ(record.substr(8 + 96 + 12, 4), std::string("\x02\0\0\0", 4));
  const std::string blocks = record.substr(8 + 136, 40);
  EXPECT_EQ(blocks.substr(0, 20),
            std::string("\x09\0\0\0\0\0\0\0\x41\0\0\0\0\0\0\0\x01\0\0\0", 20));
  EXPECT_EQ(blocks.substr(28, 8), "\x11\x10\x0f\x0e\x0d\x0c\x0b\x0a");
  EXPECT_EQ(resealed(bytes, run_size), bytes);
  encode_journal_database(platform::FileFacts{0x51, 0x52, 0, 0}, &bytes);
  EXPECT_EQ(bytes.substr(bytes.size() - 28, 24),
            std::string("OJND\x10\0\0\0\x51\0\0\0\0\0\0\0\x52\0\0\0\0\0\0\0", 24));

  JournalContents decoded;
  ASSERT_TRUE(
      decode_journal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &decoded).ok());
  EXPECT_TRUE(decoded.has_batch);
  EXPECT_EQ(decoded.whole_size, bytes.size());
  EXPECT_TRUE(decoded.run.same_bulletin(run));
  EXPECT_EQ(decoded.run.stamp.year, 1995);
  EXPECT_EQ(decoded.run.stamp.second, 7);
  const JournalBatch& got = decoded.batch;
  EXPECT_EQ(got.filed_before, 9);
  EXPECT_EQ(got.next_line, 4211);
  EXPECT_EQ(got.filed_lines, std::vector<int64_t>{11});
  EXPECT_EQ(got.new_database.inode, 0x52u);
  ASSERT_EQ(got.documents.size(), 2u);
  EXPECT_EQ(got.documents[0].name(), "13001.SAT");
  EXPECT_TRUE(got.documents[0].file.same_file(document.file));
  EXPECT_EQ(got.documents[0].length_before, document.length_before);
  EXPECT_TRUE(got.documents[0].end_of_text_cut);
  EXPECT_FALSE(got.documents[0].absent);
  EXPECT_TRUE(got.documents[1].absent);
  ASSERT_EQ(got.blocks.size(), 2u);
  EXPECT_EQ(got.blocks[1].line, 4210);
  EXPECT_EQ(got.blocks[1].length, 0x0A0B0C0D0E0F1011ULL);
  EXPECT_EQ(got.blocks[0].document, 1u);
}

// A power cut keeps a prefix of what was appended: a record cut short, at
// any byte, is no record, and the one before it counts.
TEST(JournalTest, ARecordCutShortEndsTheJournal) {
  ScratchDir board;
  board.write("b.txt", "bulletin");
  const JournalRun run = run_on(board);
  JournalBatch first = make_batch(board, "13001.SAT", 8, {30, 40});
  JournalBatch second = make_batch(board, "13001.SAT", 78, {50});
  second.filed_before = first.next_line;
  second.blocks[0].line = second.next_line = first.next_line + 4;
  ++second.next_line;
  std::string run_part;
  encode_journal_run(run, &run_part);
  const std::string one = encoded(run, {first});
  const std::string both = encoded(run, {first, second});
  for (size_t size = 0; size <= both.size(); ++size) {
    JournalContents contents;
    Status status = decode_journal(reinterpret_cast<const uint8_t*>(both.data()), size, &contents);
    if (size < run_part.size()) {
      EXPECT_FALSE(status.ok()) << size;
      continue;
    }
    ASSERT_TRUE(status.ok()) << size << ": " << status.message();
    const size_t whole = size == both.size()  ? both.size()
                         : size >= one.size() ? one.size()
                                              : run_part.size();
    EXPECT_EQ(contents.whole_size, whole) << size;
    EXPECT_EQ(contents.has_batch, size >= one.size()) << size;
    if (size >= one.size()) {
      EXPECT_EQ(contents.batch.filed_before, size == both.size() ? second.filed_before : 3) << size;
    }
  }
}

}  // namespace
}  // namespace orbnote
