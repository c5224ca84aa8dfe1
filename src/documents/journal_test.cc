#include "documents/journal.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "common/crc32.h"
#include "platform/board.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::ScratchDir;

std::string encoded(const JournalRecord& record) {
  uint8_t bytes[kJournalRecordSize];
  encode_journal_record(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// `bytes` with a checksum that matches them again.
std::string resealed(std::string bytes) {
  const uint32_t crc = crc32_ieee(reinterpret_cast<const uint8_t*>(bytes.data()), 36);
  for (int i = 0; i < 4; ++i) bytes[36 + i] = static_cast<char>(crc >> (8 * i));
  return bytes;
}

JournalRecord make_record(std::string document, uint64_t before,
                          uint64_t after = kJournalLengthUnknown, bool end_of_text_cut = false) {
  JournalRecord record;
  record.document = std::move(document);
  record.length_before = before;
  record.length_after = after;
  record.end_of_text_cut = end_of_text_cut;
  return record;
}

// Repairs `board` as a run does before its first document.
std::string repair(const ScratchDir& board) {
  platform::SystemBoard files{BoardDir(board.path())};
  std::ostringstream err;
  Status status = repair_stopped_block(files, err, nullptr);
  EXPECT_TRUE(status.ok()) << status.message();
  return err.str();
}

// What a run writes, block by block, with its checksums taken the quick
// way, is the record as encode_journal_record codes it.
TEST(JournalTest, RunsRecordsAreTheEncodedOnes) {
  struct Block {
    const char* document;
    uint64_t before;
    bool end_of_text_cut;
    uint64_t after;
  };
  const Block blocks[] = {{"13001.SAT", 0, false, 163},
                          {"7.SAT", 0x0102030405060708ULL, true, 0xF102030405060708ULL},
                          {"99999.SAT", 65536, false, 65537}};
  ScratchDir dir;
  platform::SystemBoard board{BoardDir(dir.path())};
  BlockJournal journal(board);
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.document);
    ASSERT_TRUE(journal.begin_block(b.document, b.before, b.end_of_text_cut).ok());
    EXPECT_EQ(dir.read("ORBNOTE.JNL"),
              encoded(make_record(b.document, b.before, kJournalLengthUnknown, b.end_of_text_cut)));
    ASSERT_TRUE(journal.block_whole(b.after).ok());
    EXPECT_EQ(dir.read("ORBNOTE.JNL"),
              encoded(make_record(b.document, b.before, b.after, b.end_of_text_cut)));
    // Whole twice (a stop that waited, then the run's end): the same record.
    ASSERT_TRUE(journal.block_whole(b.after).ok());
    EXPECT_EQ(dir.read("ORBNOTE.JNL"),
              encoded(make_record(b.document, b.before, b.after, b.end_of_text_cut)));
  }
  EXPECT_TRUE(journal.remove().ok());
  EXPECT_FALSE(dir.exists("ORBNOTE.JNL"));
}

TEST(JournalTest, RecordLayoutAndChecksum) {
  const std::string bytes =
      encoded(make_record("13001.SAT", 0x0102030405060708ULL, kJournalLengthUnknown, true));
  const std::string expected_head = std::string("OJN1") + std::string("13001.SAT\0\0\0", 12) +
                                    std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
                                    std::string(8, '\xff') + std::string("\x01\0\0\0", 4);
  EXPECT_EQ(bytes.substr(0, 36), expected_head);
  EXPECT_EQ(resealed(bytes), bytes);

  JournalRecord decoded;
  ASSERT_TRUE(
      decode_journal_record(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &decoded)
          .ok());
  EXPECT_EQ(decoded.document, "13001.SAT");
  EXPECT_EQ(decoded.length_before, 0x0102030405060708ULL);
  EXPECT_EQ(decoded.length_after, kJournalLengthUnknown);
  EXPECT_TRUE(decoded.end_of_text_cut);
}

TEST(JournalTest, RepairPutsTheDocumentBackAsItWasBeforeTheBlock) {
  const std::string old_text = "old\r\n";
  const std::string big(65536, 'y');
  struct Case {
    const char* what;
    std::string document;  // as the stopped run left it
    JournalRecord record;
    std::string repaired;
    std::string err;
  } cases[] = {
      {"part of a block", old_text + "\r\n3/15/1995", make_record("13001.SAT", 5), old_text,
       "orbnote: 13001.SAT: removed 11 bytes of a block that a stopped run left\n"},
      {"grouped digits", old_text + big, make_record("13001.SAT", 5), old_text,
       "orbnote: 13001.SAT: removed 65,536 bytes of a block that a stopped run left\n"},
      {"its Ctrl-Z put back", old_text + "\r\n3/",
       make_record("13001.SAT", 5, kJournalLengthUnknown, true), old_text + "\x1a",
       "orbnote: 13001.SAT: removed 4 bytes of a block that a stopped run left\n"},
      {"only the Ctrl-Z taken", old_text, make_record("13001.SAT", 5, kJournalLengthUnknown, true),
       old_text + "\x1a", "orbnote: 13001.SAT: put back the Ctrl-Z that a stopped run took off\n"},
      {"the block never began", old_text, make_record("13001.SAT", 5), old_text, ""},
      {"the block is whole", old_text + "\r\nBLOCK\r\n", make_record("13001.SAT", 5, 14, true),
       old_text + "\r\nBLOCK\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("13001.SAT", c.document);
    board.write("7.SAT", "another document");
    board.write("ORBNOTE.JNL", encoded(c.record));
    EXPECT_EQ(repair(board), c.err);
    EXPECT_EQ(board.files(), (std::map<std::string, std::string>{{"13001.SAT", c.repaired},
                                                                 {"7.SAT", "another document"}}));
  }
}

// Nothing in a journal is trusted: whatever is wrong with it, no document
// changes, one line says why, and the journal goes.
TEST(JournalTest, DamagedJournalTouchesNoDocument) {
  const std::string good = encoded(make_record("13001.SAT", 4));
  auto named = [&good](std::string name_field) {
    name_field.resize(12, '\0');
    return resealed(good.substr(0, 4) + name_field + good.substr(16));
  };
  std::string bad_tag = resealed("OJN2" + good.substr(4));
  std::string bad_crc = good;
  bad_crc[20] ^= 1;
  std::string flags = good;
  flags[32] = 2;
  struct Case {
    const char* what;
    std::string journal;
    const char* says;
  } cases[] = {
      {"empty", "", "holds 0 bytes, not one record of 40"},
      {"short", good.substr(0, 12), "holds 12 bytes, not one record of 40"},
      {"long", good + "x", "holds 41 bytes, not one record of 40"},
      {"another tag", bad_tag, "is not a journal record"},
      {"a damaged byte", bad_crc, "fails its checksum"},
      {"unknown flags", resealed(flags), "has flags this program does not know"},
      {"a directory part", named("../1.SAT"), "names no document of this board"},
      {"another extension", named("13001.TXT"), "names no document of this board"},
      {"a leading zero", named("01234.SAT"), "names no document of this board"},
      {"six digits", named("123456.SAT"), "names no document of this board"},
      {"no digits", named(".SAT"), "names no document of this board"},
      {"bytes after the name", named(std::string("1.SAT\0x", 7)),
       "names no document of this board"},
      {"a length past the end", encoded(make_record("13001.SAT", 100)),
       "says 13001.SAT had 100 bytes before its block, but it holds 8"},
      {"a document not there", encoded(make_record("42.SAT", 0)), "names 42.SAT, not on the board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("13001.SAT", "old text");
    board.write("ORBNOTE.JNL", c.journal);
    EXPECT_EQ(repair(board), "orbnote: " + BoardDir(board.path()).path("ORBNOTE.JNL") + " " +
                                 c.says + ": no document touched, the journal deleted\n");
    EXPECT_EQ(board.files(), (std::map<std::string, std::string>{{"13001.SAT", "old text"}}));
  }
}

// A journal that is not a file stops the run before any document: the
// repair reports it and leaves it for the operator.
TEST(JournalTest, JournalThatIsNoFileStopsTheRepair) {
  ScratchDir board;
  board.make_dir("ORBNOTE.JNL");
  board.write("13001.SAT", "old text");
  platform::SystemBoard files{BoardDir(board.path())};
  std::ostringstream err;
  Status status = repair_stopped_block(files, err, nullptr);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find("ORBNOTE.JNL"), std::string::npos) << status.message();
  EXPECT_TRUE(board.exists("ORBNOTE.JNL"));
  EXPECT_EQ(board.files(), (std::map<std::string, std::string>{{"13001.SAT", "old text"}}));
}

}  // namespace
}  // namespace orbnote
