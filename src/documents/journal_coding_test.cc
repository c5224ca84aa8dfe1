#include "documents/journal_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "documents/journal_test_support.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using namespace journal_testing;  // NOLINT
using testing::ScratchDir;

constexpr size_t kRunSize = 72 + 5 + 4;  // the run part of "b.txt"

// A journal source that reads `bytes` (which it must outlive), or zeros
// where `zeros` is set: the length reached the disk, not the bytes.
JournalSource source_of(const std::string& bytes, bool zeros = false) {
  return [&bytes, zeros](uint64_t offset, uint8_t* out, size_t want, size_t* got) {
    *got = offset >= bytes.size()
               ? 0
               : static_cast<size_t>(std::min<uint64_t>(want, bytes.size() - offset));
    if (zeros) {
      std::fill_n(out, *got, 0);
    } else {
      std::copy_n(bytes.data() + offset, *got, out);
    }
    return Status::Ok();
  };
}

Status decode(const std::string& bytes, JournalContents* contents) {
  return decode_journal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), contents);
}

TEST(JournalCodingTest, LayoutAndRoundTrip) {
  ScratchDir board;
  board.write("b.txt", kBulletin);
  JournalBatch batch;
  batch.filed_before = {9, 1};
  batch.next_place = {4211, 0};
  batch.new_database.device = 0x31;
  batch.new_database.inode = 0x32;
  batch.bulletin_read = 0x0102;
  batch.bulletin_crc = 0xA1B2C3D4;
  batch.filed = {{11, 0}};
  JournalDocument document;
  document.number = 13001;
  document.file.device = 0x1112131415161718ULL;
  document.file.inode = 0x2122232425262728ULL;
  document.length_before = 4090;
  document.end_of_text_cut = true;
  document.through_link = true;
  batch.documents = {document, JournalDocument{7, false, true, {}, 0, false}};
  uint64_t ends[] = {4090, 0};
  // The first block crosses a multiple of 4096 in its document: two pieces.
  add_block(&batch, {9, 1}, 1, block_of(3), &ends[1]);
  add_block(&batch, {4210, 2}, 0, block_of(10), &ends[0]);
  ASSERT_EQ(batch.piece_crcs.size(), 3u);
  JournalRun run = run_on(board);
  run.file_system = 0x4142434445464748ULL;
  std::string bytes = encoded(batch, run);
  const size_t body = 80 + 12 + 2 * 40 + 2 * 28 + 3 * 4;
  ASSERT_EQ(bytes.size(), kRunSize + 8 + body + 4);
  EXPECT_EQ(bytes.substr(0, 4), "OJN4");
  EXPECT_EQ(bytes.substr(20, 8), "\x48\x47\x46\x45\x44\x43\x42\x41");
  EXPECT_EQ(bytes.substr(60, 8), std::string("\xcb\x07\x03\x0f\x09\x05\x07\0", 8));
  EXPECT_EQ(bytes.substr(68, 9), std::string("\x05\0\0\0b.txt", 9));
  const std::string record = bytes.substr(kRunSize);
  EXPECT_EQ(record.substr(0, 8), std::string("OJNB\xf0\0\0\0", 8));
  const std::string fixed = record.substr(8, 80);
  EXPECT_EQ(fixed.substr(0, 32), std::string("\x09\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0"
                                             "\x73\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                                             32));
  EXPECT_EQ(fixed.substr(48, 12), std::string("\x02\x01\0\0\0\0\0\0\xd4\xc3\xb2\xa1", 12));
  EXPECT_EQ(fixed.substr(60, 20),
            std::string("\x01\0\0\0\x02\0\0\0\x02\0\0\0\x03\0\0\0\0\0\0\0", 20));
  EXPECT_EQ(record.substr(88, 12), std::string("\x0b\0\0\0\0\0\0\0\0\0\0\0", 12));
  const std::string first = record.substr(100, 40);
  EXPECT_EQ(first.substr(0, 16), std::string("13001.SAT\0\0\0\x05\0\0\0", 16));
  EXPECT_EQ(first.substr(16, 8), "\x18\x17\x16\x15\x14\x13\x12\x11");
  EXPECT_EQ(first.substr(32, 8), std::string("\xfa\x0f\0\0\0\0\0\0", 8));
  EXPECT_EQ(record.substr(140 + 12, 4), std::string("\x02\0\0\0", 4));
  const std::string blocks = record.substr(180, 56);
  EXPECT_EQ(blocks.substr(0, 28), std::string("\x09\0\0\0\0\0\0\0\x01\0\0\0"
                                              "\x18\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0",
                                              28));
  EXPECT_EQ(blocks.substr(28, 12), std::string("\x72\x10\0\0\0\0\0\0\x02\0\0\0", 12));
  const uint32_t crc = batch.piece_crcs[1];
  EXPECT_EQ(record.substr(236 + 4, 4),
            std::string({static_cast<char>(crc), static_cast<char>(crc >> 8),
                         static_cast<char>(crc >> 16), static_cast<char>(crc >> 24)}));
  EXPECT_EQ(resealed(bytes, kRunSize), bytes);
  encode_journal_database(platform::FileFacts{0x51, 0x52, 0, 0}, &bytes);
  EXPECT_EQ(bytes.substr(bytes.size() - 28, 24),
            std::string("OJND\x10\0\0\0\x51\0\0\0\0\0\0\0\x52\0\0\0\0\0\0\0", 24));

  JournalContents decoded;
  ASSERT_TRUE(decode(bytes, &decoded).ok());
  EXPECT_TRUE(decoded.has_batch);
  EXPECT_EQ(decoded.whole_size, bytes.size());
  EXPECT_TRUE(decoded.run.board.same_file(run.board));
  EXPECT_EQ(decoded.run.file_system, run.file_system);
  EXPECT_EQ(decoded.run.bulletin_name, "b.txt");
  EXPECT_EQ(decoded.run.stamp.year, 1995);
  EXPECT_EQ(decoded.run.stamp.second, 7);
  const JournalBatch& got = decoded.batch;
  EXPECT_EQ(got.filed_before, (JournalPlace{9, 1}));
  EXPECT_EQ(got.next_place, (JournalPlace{4211, 0}));
  EXPECT_EQ(got.filed, (std::vector<JournalPlace>{{11, 0}}));
  EXPECT_EQ(got.new_database.inode, 0x52u);
  EXPECT_EQ(got.bulletin_read, 0x0102u);
  EXPECT_EQ(got.bulletin_crc, 0xA1B2C3D4u);
  ASSERT_EQ(got.documents.size(), 2u);
  EXPECT_EQ(got.documents[0].name(), "13001.SAT");
  EXPECT_TRUE(got.documents[0].file.same_file(document.file));
  EXPECT_EQ(got.documents[0].length_before, document.length_before);
  EXPECT_TRUE(got.documents[0].end_of_text_cut);
  EXPECT_TRUE(got.documents[0].through_link);
  EXPECT_FALSE(got.documents[0].absent);
  EXPECT_TRUE(got.documents[1].absent);
  ASSERT_EQ(got.blocks.size(), 2u);
  EXPECT_EQ(got.blocks[1].place, (JournalPlace{4210, 2}));
  EXPECT_EQ(got.blocks[1].length, 31u);
  EXPECT_EQ(got.blocks[0].document, 1u);
  EXPECT_EQ(std::vector<uint32_t>(got.piece_crcs.begin(), got.piece_crcs.end()),
            std::vector<uint32_t>(batch.piece_crcs.begin(), batch.piece_crcs.end()));
}

TEST(JournalCodingTest, PiecesEndAtEachMultipleOfTheAlignmentAndAtTheBlocksEnd) {
  struct Case {
    uint64_t start, length, pieces;
  } cases[] = {{0, 1, 1},    {0, 4096, 1},    {0, 4097, 2},   {4095, 1, 1},
               {4095, 2, 2}, {4096, 4096, 1}, {100, 8192, 3}, {10, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(journal_piece_count(c.start, c.length), c.pieces) << c.start << "+" << c.length;
    uint64_t count = 0;
    for (uint64_t at = c.start; at < c.start + c.length; ++count) {
      at = journal_piece_end(at, c.start + c.length);
    }
    EXPECT_EQ(count, c.pieces) << c.start << "+" << c.length;
  }
}

// A power cut keeps a prefix of what was appended: a record cut short, at
// any byte, is no record, and the one before it counts; a run part cut
// short says nothing at all.
TEST(JournalCodingTest, ARecordCutShortEndsTheJournal) {
  ScratchDir board;
  board.write("b.txt", kBulletin);
  const JournalRun run = run_on(board);
  JournalBatch first = make_batch(board, "13001.SAT", 8, {block_of(9), block_of(19)});
  JournalBatch second = make_batch(board, "13001.SAT", 78, {block_of(29)});
  second.filed_before = first.next_place;
  second.blocks[0].place = {first.next_place.line + 4, 0};
  second.next_place = {first.next_place.line + 5, 0};
  std::string run_part;
  encode_journal_run(run, &run_part);
  const std::string one = encoded(run, {first});
  const std::string both = encoded(run, {first, second});
  for (size_t size = 0; size <= both.size(); ++size) {
    JournalContents contents;
    bool cut_short = false;
    Status status = decode_journal(source_of(both), size, &contents, &cut_short);
    ASSERT_TRUE(status.ok()) << size << ": " << status.message();
    EXPECT_EQ(cut_short, size < run_part.size()) << size;
    if (size < run_part.size()) continue;
    const size_t whole = size == both.size()  ? both.size()
                         : size >= one.size() ? one.size()
                                              : run_part.size();
    EXPECT_EQ(contents.whole_size, whole) << size;
    EXPECT_EQ(contents.has_batch, size >= one.size()) << size;
    if (size >= one.size()) {
      const JournalPlace expected = size == both.size() ? second.filed_before : JournalPlace{3, 0};
      EXPECT_EQ(contents.batch.filed_before, expected) << size;
    }
  }
  // Zeros after the whole records: a later record's length reached the
  // disk, not its bytes. Other bytes after a record that fails its checksum
  // are damage.
  const struct {
    std::string tail;
    bool damage;
  } tails[] = {{std::string(12, '\0'), false},
               {std::string(28, '\0'), false},
               {std::string(5000, '\0'), false},
               {std::string(27, '\0') + "x", true},
               {"x" + std::string(27, '\0'), true}};
  for (const auto& t : tails) {
    const std::string bytes = one + t.tail;
    JournalContents contents;
    bool cut_short = false;
    Status status = decode_journal(source_of(bytes), bytes.size(), &contents, &cut_short);
    EXPECT_EQ(status.ok(), !t.damage) << t.tail.size() << ": " << status.message();
    if (!t.damage) {
      EXPECT_EQ(contents.whole_size, one.size());
      EXPECT_TRUE(contents.has_batch);
    }
  }
  // Zeros where the run part should be: its length reached the disk, not
  // its bytes.
  JournalContents contents;
  bool cut_short = false;
  const std::string zeros(200, '\0');
  ASSERT_TRUE(decode_journal(source_of(zeros, true), zeros.size(), &contents, &cut_short).ok());
  EXPECT_TRUE(cut_short);
}

// Whatever a journal holds that no run writes is refused with what is
// wrong: nothing in it is trusted.
TEST(JournalCodingTest, WhatNoRunWritesIsRefused) {
  ScratchDir board;
  board.write("b.txt", kBulletin);
  const JournalRun run = run_on(board);
  const JournalBatch good = make_batch(board, "13001.SAT", 8, {block_of(9), block_of(5000)});
  constexpr size_t kFixed = kRunSize + 8;
  constexpr size_t kName = kFixed + 80;
  constexpr size_t kBlocks = kName + 40;
  struct Case {
    const char* what;
    std::function<std::string()> make;
    const char* says;
  };
  auto changed = [&](size_t offset, std::string bytes) {
    std::string journal = encoded(good, run);
    journal.replace(offset, bytes.size(), bytes);
    return resealed(journal, kRunSize);
  };
  auto with = [&](const std::function<void(JournalBatch*)>& change) {
    JournalBatch batch = good;
    change(&batch);
    return encoded(batch, run);
  };
  const std::vector<Case> cases = {
      {"an older journal", [&] { return "OJN3" + encoded(good, run).substr(4); },
       "is not a journal of this program"},
      {"a damaged byte of the run part",
       [&] {
         std::string journal = encoded(good, run);
         journal[30] ^= 1;
         return journal;
       },
       "fails its checksum"},
      {"no bulletin name", [&] { return changed(68, std::string(2, '\0')); }, "names no bulletin"},
      {"a next place at the batch's first",
       [&] {
         return with([](JournalBatch* b) {
           // No block to be out of place: the batch's own places decide.
           b->blocks.clear();
           b->piece_crcs.clear();
           b->next_place = b->filed_before;
         });
       },
       "has places this program does not know"},
      {"a next place before the batch's first",
       [&] { return with([](JournalBatch* b) {
               b->next_place = {2, 7};
             }); },
       "has places this program does not know"},
      {"filed places out of order",
       [&] { return with([](JournalBatch* b) {
               b->filed = {{9, 0}, {4, 0}};
             }); },
       "has places this program does not know"},
      {"the same filed place twice",
       [&] { return with([](JournalBatch* b) {
               b->filed = {{9, 1}, {9, 1}};
             }); },
       "has places this program does not know"},
      {"two blocks at one place",
       [&] { return with([](JournalBatch* b) { b->blocks[1].place = b->blocks[0].place; }); },
       "has places this program does not know"},
      {"a block at the next place",
       [&] { return with([](JournalBatch* b) { b->blocks[1].place = b->next_place; }); },
       "has places this program does not know"},
      {"a block before the batch",
       [&] { return with([](JournalBatch* b) {
               b->blocks[0].place = {2, 0};
             }); },
       "has places this program does not know"},
      {"unknown document flags", [&] { return changed(kName + 12, "\x08"); },
       "has flags this program does not know"},
      {"a block of no bytes", [&] { return changed(kBlocks + 12, std::string(8, '\0')); },
       "holds a block this program does not know"},
      {"a block longer than its CRCs cover",
       [&] { return changed(kBlocks + 12, std::string("\0\0\0\0\0\x01\0\0", 8)); },
       "holds a block this program does not know"},
      {"a block of no document", [&] { return changed(kBlocks + 20, "\x01"); },
       "holds a block this program does not know"},
      {"a wrong length", [&] { return with([](JournalBatch* b) { b->piece_crcs.push_back(7); }); },
       "holds a block this program does not know"},
      {"a directory part", [&] { return changed(kName, std::string("1/2.SAT\0\0", 9)); },
       "names no document of this board"},
      {"a parent directory", [&] { return changed(kName, std::string("../1.SAT\0", 9)); },
       "names no document of this board"},
      {"a leading zero", [&] { return changed(kName, "01234.SAT"); },
       "names no document of this board"},
      {"bytes after the name", [&] { return changed(kName, std::string("1.SAT\0x", 7)); },
       "names no document of this board"},
      {"a damaged record with records after it",
       [&] {
         std::string journal = encoded(run, {good, good});
         journal[kName] ^= 1;
         return journal;
       },
       "holds a record that fails its checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalContents contents;
    Status status = decode(c.make(), &contents);
    EXPECT_EQ(status.message(), c.says);
  }
  // A torn last record is none: the one before counts.
  std::string journal = encoded(run, {good, good});
  journal[journal.size() - 9] ^= 1;
  JournalContents contents;
  ASSERT_TRUE(decode(journal, &contents).ok());
  EXPECT_EQ(contents.whole_size, encoded(run, {good}).size());
}

// A journal is read one record at a time, however long: one of more than
// 256 MiB, every record whole, is its newest record's.
TEST(JournalCodingTest, AJournalOfAnyLengthIsReadRecordByRecord) {
  ScratchDir board;
  board.write("b.txt", kBulletin);
  std::string run_part;
  encode_journal_run(run_on(board), &run_part);
  JournalBatch batch = make_batch(board, "13001.SAT", 8, {});
  for (int i = 0; i < 4000; ++i) {
    uint64_t end = 8 + 30 * static_cast<uint64_t>(i);
    add_block(&batch, {3 + i, 0}, 0, block_of(9), &end);
  }
  batch.next_place = {5000, 0};
  std::string record;
  encode_journal_batch(batch, &record);
  JournalBatch last = batch;
  last.bulletin_crc = 0x1234;
  std::string last_record;
  encode_journal_batch(last, &last_record);
  const uint64_t copies = (uint64_t{257} << 20) / record.size() + 1;
  const uint64_t size = run_part.size() + copies * record.size() + last_record.size();
  ASSERT_GT(size, uint64_t{256} << 20);
  JournalContents contents;
  bool cut_short = false;
  uint64_t largest_read = 0;
  ASSERT_TRUE(decode_journal(
                  [&](uint64_t offset, uint8_t* out, size_t want, size_t* got) {
                    largest_read = std::max<uint64_t>(largest_read, want);
                    *got = 0;
                    while (*got < want && offset < size) {
                      char byte;
                      if (offset < run_part.size()) {
                        byte = run_part[static_cast<size_t>(offset)];
                      } else if (offset < size - last_record.size()) {
                        byte =
                            record[static_cast<size_t>((offset - run_part.size()) % record.size())];
                      } else {
                        byte =
                            last_record[static_cast<size_t>(offset - (size - last_record.size()))];
                      }
                      out[(*got)++] = static_cast<uint8_t>(byte);
                      ++offset;
                    }
                    return Status::Ok();
                  },
                  size, &contents, &cut_short)
                  .ok());
  EXPECT_EQ(contents.whole_size, size);
  EXPECT_EQ(contents.batch.bulletin_crc, 0x1234u);
  EXPECT_LE(largest_read, record.size());
}

}  // namespace
}  // namespace orbnote
