/*
 * Drives the block journal against real scratch directories: it pins the journal's byte layout,
 * cuts and damages journals, and runs the repair that a later run makes from them. The helpers
 * read file identities back from the disk into a run part and batches, so the bulletin and the
 * documents must be written before the journal that names them is encoded. The repair then
 * compares ORBNOTE.JNL with the documents and either restores them, lets the same bulletin resume,
 * or rejects the journal. The tests judge it by the text on the error stream, the bytes left on
 * the board and whether the journal remains. A wrapper board adds the order of calls and a forced
 * open failure.
 */
#include "documents/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "platform/board.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Single-digit fields show that the stamp is printed without padding: 9:05:07 comes out as 9:5:7.
// Other expected values rest on these numbers, such as the stamp bytes in the layout test.
constexpr RunStamp kStamp{1995, 3, 15, 9, 5, 7};
// The stamp line opens a block and is 21 bytes long: 2 for the first line end, 9 for the date, 3
// for the dash with its spaces, 5 for the time and 2 for the last line end. Block lengths below,
// such as 24 and 28, are this plus the text after it.
constexpr char kStampLine[] = "\r\n3/15/1995 - 9:5:7\r\n";
// 19 bytes in all: 8 of old text, then 11 that match the start of the stamp line. That match is
// what lets the repair take the tail for a block of the stopped run.
constexpr char kPart[] = "old text\r\n3/15/1995";  // a part block after 8 bytes
// 1,048,576 bytes, while the largest document below has 65,541. A batch that gives a block this
// length therefore says that the block did not reach the disk whole.
constexpr uint64_t kLong = 1 << 20;                // a block longer than any document here

// The run of the bulletin "b.txt" on `board`, as a run there would name it.
JournalRun run_on(const ScratchDir& board) {
  // The board directory and "b.txt" must exist by now, since their facts are read from the disk. A
  // later edit of the bulletin is not seen by a run already made, which the test of a changed
  // bulletin relies on.
  JournalRun run;
  EXPECT_TRUE(platform::path_facts(board.path(), &run.board).ok());
  EXPECT_TRUE(platform::path_facts(board.path("b.txt"), &run.bulletin).ok());
  run.bulletin_name = "b.txt";
  run.stamp = kStamp;
  return run;
}

// A batch of blocks of bulletin lines 3, 5, 7 ... of `lengths`, all to the
// board's `document`, which had `before` bytes.
JournalBatch make_batch(const ScratchDir& board, std::string document, uint64_t before,
                        std::vector<uint64_t> lengths = {kLong}, bool end_of_text_cut = false) {
  JournalBatch batch;
  batch.filed_before = 3;
  JournalDocument entry;
  // A document not there is a new one, unless it had bytes.
  platform::FileFacts facts;
  // A missing document with bytes before its block stays not absent on purpose: the batch then
  // claims a file that should be there, which the case of 42.SAT needs.
  entry.absent = !platform::path_facts(board.path(document), &facts).ok() && before == 0;
  entry.file = facts;
  // std::stoi stops at the first character that is no digit, so "13001.SAT" gives 13001. The
  // journal's own name field is built from this number again.
  entry.number = std::stoi(document);
  entry.length_before = before;
  entry.end_of_text_cut = end_of_text_cut;
  batch.documents.push_back(entry);
  int64_t line = 3;
  for (uint64_t length : lengths) {
    // The last field is the index into batch.documents, 0 here because this helper makes a single
    // document.
    batch.blocks.push_back(JournalBlock{line, length, 0});
    line += 2;
  }
  batch.next_line = line;
  return batch;
}

// The journal of `run` with the records of `batches`.
std::string encoded(const JournalRun& run, const std::vector<JournalBatch>& batches) {
  std::string text;
  // The encoders append to the text, so the run part has to come first and the records follow in
  // the order they were written.
  encode_journal_run(run, &text);
  for (const JournalBatch& batch : batches) encode_journal_batch(batch, &text);
  return text;
}
// The short form for a single batch. It takes the batch first, the other way round from the
// overload above.
std::string encoded(const JournalBatch& batch, const JournalRun& run) {
  return encoded(run, std::vector<JournalBatch>{batch});
}

// `bytes`, a journal of one record after a run part of `run_size` bytes,
// with a record checksum that matches them again.
std::string resealed(std::string bytes, size_t run_size) {
  // The record's checksum is its last 4 bytes, low byte first, and covers the tag, the length and
  // the body, but not the run part. Resealing lets a changed record pass the checksum, so that a
  // test reaches the check behind it.
  const size_t crc_at = bytes.size() - 4;
  const uint32_t crc =
      crc32_ieee(reinterpret_cast<const uint8_t*>(bytes.data()) + run_size, crc_at - run_size);
  for (int i = 0; i < 4; ++i) bytes[crc_at + i] = static_cast<char>(crc >> (8 * i));
  return bytes;
}

// Repairs `board` as a run of `run`'s bulletin does before its first document.
std::string repair(const ScratchDir& board, const JournalRun& run, StoppedRun* stopped = nullptr) {
  platform::SystemBoard files{BoardDir(board.path())};
  std::ostringstream err;
  StoppedRun ignored;
  // The repair gets a place for its result even when the caller wants none. The status must be ok
  // here also when the journal is rejected; tests of a failing repair call the function directly.
  Status status = repair_stopped_run(files, run, err, nullptr, stopped ? stopped : &ignored);
  EXPECT_TRUE(status.ok()) << status.message();
  return err.str();
}

// A run of another bulletin: the same board, another file.
JournalRun other_bulletin(const ScratchDir& board) {
  // Writes "o.txt" to the board as a side effect. The board and the stamp stay those of run_on, so
  // it is the bulletin alone that makes this another run.
  board.write("o.txt", "other");
  JournalRun run = run_on(board);
  EXPECT_TRUE(platform::path_facts(board.path("o.txt"), &run.bulletin).ok());
  run.bulletin_name = "o.txt";
  return run;
}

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
  // Each byte of these numbers differs, so a swapped byte order or a field at the wrong offset
  // shows up in the comparisons below.
  document.file.device = 0x1112131415161718ULL;
  document.file.inode = 0x2122232425262728ULL;
  document.length_before = 0x0102030405060708ULL;
  document.end_of_text_cut = true;
  // The second document is marked absent and has an empty identity and length 0, as a document has
  // that the batch is to create.
  batch.documents = {document, JournalDocument{7, false, true, {}, 0}};
  batch.blocks = {JournalBlock{9, 0x41, 1}, JournalBlock{4210, 0x0A0B0C0D0E0F1011ULL, 0}};
  const JournalRun run = run_on(board);
  std::string bytes = encoded(batch, run);
  // The run part is 64 fixed bytes, the 5 bytes of "b.txt" and a 4-byte checksum: 73 bytes.
  const size_t run_size = 64 + 5 + 4;
  // The body is 48 fixed bytes, 8 for each filed line, 40 for each document and 20 for each block:
  // 48 + 8 + 80 + 40 = 176, the 0xb0 in the length field checked below. That length leaves out the
  // 8-byte head and the 4-byte checksum.
  const size_t body = 48 + 8 + 2 * 40 + 2 * 20;
  ASSERT_EQ(bytes.size(), run_size + 8 + body + 4);
  EXPECT_EQ(bytes.substr(0, 4), "OJN3");
  // The year is two bytes, low byte first: 1995 is 0x07CB. Month, day, hour, minute and second
  // take one byte each, then a zero. The explicit length keeps that zero, which would end a plain
  // literal.
  EXPECT_EQ(bytes.substr(52, 8), std::string("\xcb\x07\x03\x0f\x09\x05\x07\0", 8));
  EXPECT_EQ(bytes.substr(60, 9), std::string("\x05\0\0\0b.txt", 9));
  const std::string record = bytes.substr(run_size);
  EXPECT_EQ(record.substr(0, 8), std::string("OJNB\xb0\0\0\0", 8));
  // filed_before and next_line are 8 bytes each, low byte first: 9, then 4211, which is 0x1073.
  EXPECT_EQ(record.substr(8, 16), std::string("\x09\0\0\0\0\0\0\0\x73\x10\0\0\0\0\0\0", 16));
  // The counts of filed lines, documents and blocks: 1, 2 and 2. The variable parts follow in that
  // same order, so filed lines start at body offset 48, documents at 56 and blocks at 56 + 2 * 40
  // = 136.
  EXPECT_EQ(record.substr(8 + 32, 16), std::string("\x01\0\0\0\x02\0\0\0\x02\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(record.substr(8 + 48, 8), std::string("\x0b\0\0\0\0\0\0\0", 8));
  const std::string first = record.substr(8 + 56, 40);
  // The name field is 12 bytes, filled up with zeros, then come 4 bytes of flags. Bit 1 says that
  // the Ctrl-Z was taken off; the second document shows bit 2 for an absent one.
  EXPECT_EQ(first.substr(0, 16), std::string("13001.SAT\0\0\0\x01\0\0\0", 16));
  EXPECT_EQ(first.substr(16, 8), "\x18\x17\x16\x15\x14\x13\x12\x11");
  EXPECT_EQ(first.substr(32, 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_EQ(record.substr(8 + 96 + 12, 4), std::string("\x02\0\0\0", 4));
  const std::string blocks = record.substr(8 + 136, 40);
  EXPECT_EQ(blocks.substr(0, 20),
            std::string("\x09\0\0\0\0\0\0\0\x41\0\0\0\0\0\0\0\x01\0\0\0", 20));
  EXPECT_EQ(blocks.substr(28, 8), "\x11\x10\x0f\x0e\x0d\x0c\x0b\x0a");
  // Resealing an untouched journal must change nothing, which proves the helper computes the
  // checksum over the same bytes as the encoder.
  EXPECT_EQ(resealed(bytes, run_size), bytes);
  // A database record is 8 bytes of head, 16 of device and inode and 4 of checksum, 28 in all. The
  // comparison takes the first 24 and leaves out the checksum.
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
  // The batch was encoded with inode 0x32. The database record after it replaces that identity, so
  // the decoded batch carries 0x52.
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
  // The second batch starts where the first one ends in the document: 8 + 30 + 40 = 78 bytes.
  JournalBatch second = make_batch(board, "13001.SAT", 78, {50});
  second.filed_before = first.next_line;
  second.blocks[0].line = second.next_line = first.next_line + 4;
  ++second.next_line;
  std::string run_part;
  encode_journal_run(run, &run_part);
  const std::string one = encoded(run, {first});
  const std::string both = encoded(run, {first, second});
  // Tries each length from 0 up to and including the full size, so a cut inside a tag, a length, a
  // body or a checksum is covered, as are the exact record ends.
  for (size_t size = 0; size <= both.size(); ++size) {
    JournalContents contents;
    Status status = decode_journal(reinterpret_cast<const uint8_t*>(both.data()), size, &contents);
    // Without its whole run part a journal cannot say whose it is, so that is an error, while a
    // cut in a later record is not.
    if (size < run_part.size()) {
      EXPECT_FALSE(status.ok()) << size;
      continue;
    }
    ASSERT_TRUE(status.ok()) << size << ": " << status.message();
    // The expected end is that of the last complete part. One byte short of the second record
    // still gives the end of the first; before the first record ends, just the run part counts.
    const size_t whole = size == both.size()  ? both.size()
                         : size >= one.size() ? one.size()
                                              : run_part.size();
    EXPECT_EQ(contents.whole_size, whole) << size;
    EXPECT_EQ(contents.has_batch, size >= one.size()) << size;
    if (size >= one.size()) {
      // 7 comes from the second batch and 3 from the first, so this tells which of the two the
      // decoder returned.
      EXPECT_EQ(contents.batch.filed_before, size == both.size() ? second.filed_before : 3) << size;
    }
  }
}

// What a run writes, batch by batch, is the records as the one encoder
// codes them, after the run part that the journal starts with.
TEST(JournalTest, RunsRecordsAreTheEncodedOnes) {
  ScratchDir dir;
  dir.write("b.txt", "bulletin");
  platform::SystemBoard board{BoardDir(dir.path())};
  const JournalRun run = run_on(dir);
  BlockJournal journal(board, run);
  const JournalBatch first = make_batch(dir, "13001.SAT", 0, {40, 41});
  // 65,537 does not fit in 16 bits, so a length cut down on its way to the file would differ from
  // the encoded one. The document is not on the board but has 12 bytes before its block, so it is
  // not marked absent.
  JournalBatch second = make_batch(dir, "99999.SAT", 12, {65537}, true);
  second.filed_before = 7;
  second.blocks[0].line = 9;
  second.next_line = kJournalAllFiled;
  ASSERT_TRUE(journal.write_batch(first).ok());
  EXPECT_EQ(dir.read("ORBNOTE.JNL"), encoded(run, {first}));
  ASSERT_TRUE(journal.write_batch(second).ok());
  std::string expected = encoded(run, {first, second});
  EXPECT_EQ(dir.read("ORBNOTE.JNL"), expected);
  const platform::FileFacts database{0x802, 0xABCDEF, 0, 0};
  ASSERT_TRUE(journal.database_written(database).ok());
  encode_journal_database(database, &expected);
  EXPECT_EQ(dir.read("ORBNOTE.JNL"), expected);
  EXPECT_TRUE(journal.remove().ok());
  EXPECT_FALSE(dir.exists("ORBNOTE.JNL"));

  // A stopped run's journal taken over: the run's records follow its last
  // whole one, over what a cut left after it.
  const std::string taken = encoded(run, {first});
  dir.write("ORBNOTE.JNL", taken + "OJNB\x05");
  BlockJournal again(board, run);
  // The new journal object must be told where the whole records end. It then writes there, over
  // the 5 stray bytes, and adds no second run part.
  again.take_over(taken.size());
  ASSERT_TRUE(again.write_batch(second).ok());
  JournalContents contents;
  const std::string now = dir.read("ORBNOTE.JNL").value_or("");
  ASSERT_TRUE(
      decode_journal(reinterpret_cast<const uint8_t*>(now.data()), now.size(), &contents).ok());
  // The comparison ends at whole_size: what counts is that the decoder sees both records, whatever
  // bytes may lie after them.
  EXPECT_EQ(now.substr(0, static_cast<size_t>(contents.whole_size)), encoded(run, {first, second}));
}

// A run of another bulletin cuts back what the stopped run left unfinished
// and keeps its whole blocks; it says what it removed and what was not filed.
TEST(JournalTest, RepairPutsTheDocumentBackAsItWasBeforeTheBlock) {
  const std::string old_text = "old\r\n";
  // The 21 bytes of the stamp line and 65,515 more make 65,536, still far below kLong, so this is
  // part of a block too. It also makes the message group its digits.
  const std::string big = kStampLine + std::string(65536 - 21, 'y');
  const char* not_filed =
      "orbnote: b.txt: a run of it stopped: its blocks from line 3 on were not filed\n";
  const std::string block = std::string(kStampLine) + "BLOCK\r\n";  // 28 bytes
  struct Case {
    const char* what;
    std::string document;  // as the stopped run left it
    std::vector<uint64_t> blocks;
    bool end_of_text_cut;
    std::string repaired;
    std::string err;
  } cases[] = {
      {"part of a block",
       old_text + "\r\n3/15/1995",
       {kLong},
       false,
       old_text,
       std::string("orbnote: 13001.SAT: removed 11 bytes of a block that a stopped run left\n") +
           not_filed},
      {"grouped digits",
       old_text + big,
       {kLong},
       false,
       old_text,
       std::string("orbnote: 13001.SAT: removed 65,536 bytes of a block that a stopped run "
                   "left\n") +
           not_filed},
      {"its Ctrl-Z put back",
       old_text + "\r\n3/",
       {kLong},
       true,
       old_text + "\x1a",
       std::string("orbnote: 13001.SAT: removed 4 bytes of a block that a stopped run left\n") +
           not_filed},
      {"only the Ctrl-Z taken",
       old_text,
       {kLong},
       true,
       old_text + "\x1a",
       std::string("orbnote: 13001.SAT: put back the Ctrl-Z that a stopped run took off\n") +
           not_filed},
      {"the Ctrl-Z still there", old_text + "\x1a", {kLong}, true, old_text + "\x1a", not_filed},
      {"the block never began", old_text, {kLong}, false, old_text, not_filed},
      {"the block is whole",
       old_text + block,
       {28},
       true,
       old_text + block,
       "orbnote: b.txt: a run of it stopped: its blocks from line 5 on were not filed\n"},
      {"whole blocks kept, the part one cut",
       old_text + block + block + "\r\n3/1",
       {28, 28, 28},
       false,
       old_text + block + block,
       "orbnote: 13001.SAT: removed 5 bytes of a block that a stopped run left\n"
       "orbnote: b.txt: a run of it stopped: its blocks from line 7 on were not filed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("b.txt", "bulletin");
    board.write("13001.SAT", c.document);
    board.write("7.SAT", "another document");
    const JournalRun stopped = run_on(board);
    // The document must already be on the board, since make_batch records its identity and the
    // repair refuses another file under that name.
    board.write("ORBNOTE.JNL",
                encoded(make_batch(board, "13001.SAT", 5, c.blocks, c.end_of_text_cut), stopped));
    EXPECT_EQ(repair(board, other_bulletin(board)), c.err);
    EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
    EXPECT_EQ(board.read("13001.SAT"), c.repaired);
    // A document the batch does not name must stay as it was.
    EXPECT_EQ(board.read("7.SAT"), "another document");
  }
}

// After a power cut, each document of a batch keeps its first blocks, those
// that reached the disk whole: each is cut back to them, and the same
// bulletin goes on from its first block that is not whole, passing over
// the whole ones after it.
TEST(JournalTest, EachDocumentOfABatchKeepsItsWholeBlocks) {
  ScratchDir board;
  board.write("b.txt", "bulletin");
  const std::string block = std::string(kStampLine) + "X\r\n";  // 24 bytes
  board.write("1.SAT", "one\r\n" + block + block);              // both blocks whole
  board.write("2.SAT", "two\r\n" + block.substr(0, 7));         // its first block cut short
  board.write("3.SAT", block);  // new, its first block whole, its second never began
  JournalBatch batch;
  batch.filed_before = 10;
  batch.next_line = 90;
  batch.filed_lines = {15, 70};  // filed by an earlier run
  for (const char* name : {"1.SAT", "2.SAT", "3.SAT"}) {
    JournalDocument document;
    document.number = std::stoi(name);
    platform::FileFacts facts;
    EXPECT_TRUE(platform::path_facts(board.path(name), &facts).ok());
    document.file = facts;
    document.length_before = name[0] == '3' ? 0 : 5;
    document.absent = name[0] == '3';
    // When the batch was written this document did not exist, so the journal has no identity for
    // it, although the file is there by the time of the repair.
    if (document.absent) document.file = platform::FileFacts();
    batch.documents.push_back(document);
  }
  batch.blocks = {{10, 24, 0}, {20, 24, 2}, {30, 24, 1}, {40, 24, 0}, {50, 24, 2}, {60, 24, 1}};
  const JournalRun run = run_on(board);
  board.write("ORBNOTE.JNL", encoded(batch, run));
  StoppedRun stopped;
  EXPECT_EQ(
      repair(board, run, &stopped),
      "orbnote: b.txt: lines 1 to 29 were filed by a run that stopped; filing from line 30\n");
  EXPECT_TRUE(stopped.found);
  EXPECT_EQ(stopped.filed_before, 30);
  EXPECT_EQ(stopped.filed_lines, (std::vector<int64_t>{40, 70}));
  EXPECT_EQ(board.read("1.SAT"), "one\r\n" + block + block);
  EXPECT_EQ(board.read("2.SAT"), "two\r\n");
  EXPECT_EQ(board.read("3.SAT"), block);
  // The same bulletin goes on, so the journal stays to be taken over by the run that finishes it.
  EXPECT_TRUE(board.exists("ORBNOTE.JNL"));
}

// The same bulletin, unchanged: the part block goes, the journal stays for
// the run that finishes the stopped one, and one line says from where.
TEST(JournalTest, SameBulletinIsFinishedFromWhereItStopped) {
  const std::string whole = std::string(kStampLine) + "X\r\n";
  struct Case {
    const char* what;
    std::string tail;  // after the old text
    std::vector<uint64_t> blocks;
    int64_t next_line;
    int64_t resume;
    const char* err;
  } cases[] = {
      {"in a block",
       "\r\n3/15",
       {kLong},
       5,
       3,
       "orbnote: b.txt: lines 1 to 2 were filed by a run that stopped; filing from line 3\n"},
      {"after a whole block",
       whole,
       {24},
       4211,
       4211,
       "orbnote: b.txt: lines 1 to 4,210 were filed by a run that stopped; filing from line "
       "4,211\n"},
      {"after every block",
       whole,
       {24},
       kJournalAllFiled,
       kJournalAllFiled,
       "orbnote: b.txt: every block was filed by a run that stopped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("b.txt", "bulletin");
    board.write("13001.SAT", "old\n" + c.tail);
    const JournalRun run = run_on(board);
    JournalBatch batch = make_batch(board, "13001.SAT", 4, c.blocks);
    batch.next_line = c.next_line;
    board.write("ORBNOTE.JNL", encoded(batch, run));
    StoppedRun stopped;
    EXPECT_EQ(repair(board, run, &stopped), c.err);
    EXPECT_TRUE(stopped.found);
    EXPECT_EQ(stopped.filed_before, c.resume);
    EXPECT_TRUE(board.exists("ORBNOTE.JNL"));
    EXPECT_EQ(board.read("13001.SAT"),
              c.blocks[0] == kLong ? std::string("old\n") : "old\n" + c.tail);
  }
  // A journal made but without a whole record: nothing was filed.
  {
    ScratchDir board;
    board.write("b.txt", "bulletin");
    std::string run_part;
    encode_journal_run(run_on(board), &run_part);
    board.write("ORBNOTE.JNL", run_part + "OJNB");
    StoppedRun stopped;
    EXPECT_EQ(repair(board, run_on(board), &stopped),
              "orbnote: b.txt: a run that stopped filed none of its blocks; filing from line 1\n");
    EXPECT_EQ(stopped.filed_before, 1);
  }
  // A bulletin changed since (another length or time) is another bulletin.
  ScratchDir board;
  board.write("b.txt", "bulletin");
  board.write("13001.SAT", "old\n");
  board.write("ORBNOTE.JNL", encoded(make_batch(board, "13001.SAT", 4), run_on(board)));
  // The length changes from 8 to 16 bytes, so the test does not depend on how finely the file
  // system keeps times. The journal above was encoded first and still holds the old facts.
  board.write("b.txt", "bulletin, edited");
  StoppedRun stopped;
  EXPECT_EQ(repair(board, run_on(board), &stopped),
            "orbnote: b.txt: a run of it stopped: its blocks from line 3 on were not filed\n");
  EXPECT_FALSE(stopped.found);
  EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
}

// Nothing in a journal is trusted: whatever is wrong with it, no document
// changes, one line says why, and the journal goes.
TEST(JournalTest, HostileOrDamagedJournalTouchesNoDocument) {
  struct Case {
    const char* what;
    // Changes the board, returns the journal.
    std::function<std::string(const ScratchDir&, const std::string& good)> make;
    const char* says;
  };
  // `good` with one bit of the byte at `offset` changed, its checksum not.
  auto flipped = [](std::string good, size_t offset) {
    good[offset] ^= 1;
    return good;
  };
  // The run part of "b.txt", then the record's head and fixed part: the
  // first document's name.
  constexpr size_t kRunSize = 64 + 5 + 4;
  // 73 bytes of run part, 8 of record head and 48 of fixed body: 129. The document can follow at
  // once because the good journal lists no filed lines.
  constexpr size_t kName = kRunSize + 8 + 48;
  auto named = [](std::string good, std::string name_field) {
    // Filled up to the full 12-byte field, so that the offsets after the name do not move and just
    // the name is at fault.
    name_field.resize(12, '\0');
    return resealed(good.substr(0, kName) + name_field + good.substr(kName + 12), kRunSize);
  };
  const std::vector<Case> cases = {
      {"empty", [](const ScratchDir&, const std::string&) { return std::string(); },
       "holds 0 bytes, not one journal"},
      {"short", [](const ScratchDir&, const std::string& good) { return good.substr(0, 50); },
       "holds 50 bytes, not one journal"},
      {"a run part cut short",
       [](const ScratchDir&, const std::string& good) { return good.substr(0, 70); },
       "holds 70 bytes, not one journal"},
      {"another tag",
       [](const ScratchDir&, const std::string& good) { return "OJN2" + good.substr(4); },
       "is not a journal of this program"},
      {"a damaged byte",
       [&](const ScratchDir&, const std::string& good) { return flipped(good, 36); },
       "fails its checksum"},
      {"unknown flags",
       [](const ScratchDir&, const std::string& good) {
         std::string bad = good;
         // The flags follow the 12-byte name. 1 and 2 are in use, so 4 is the lowest bit without a
         // meaning.
         bad[kName + 12] = 4;
         return resealed(bad, kRunSize);
       },
       "has flags this program does not know"},
      {"filed lines out of order",
       [](const ScratchDir& board, const std::string&) {
         JournalBatch batch = make_batch(board, "13001.SAT", 8);
         batch.filed_lines = {9, 4};
         return encoded(batch, run_on(board));
       },
       "has lines this program does not know"},
      {"a block of no bytes",
       [](const ScratchDir& board, const std::string&) {
         return encoded(make_batch(board, "13001.SAT", 8, {0}), run_on(board));
       },
       "holds a block this program does not know"},
      {"a Ctrl-Z added by hand",
       [](const ScratchDir& board, const std::string& good) {
         // The journal says that no Ctrl-Z was taken off, so a Ctrl-Z after the 8 bytes is not
         // explained by the stopped run. With end_of_text_cut set, the same byte is accepted.
         board.write("13001.SAT", "old text\x1a");
         return good;
       },
       "says 13001.SAT holds a block of its run after 8 bytes, but it does not"},
      {"a block before the batch",
       [](const ScratchDir&, const std::string& good) {
         std::string bad = good;
         // The single document takes 40 bytes, so this is the low byte of the first block's line.
         // It changes 3 to 2, below filed_before.
         bad[kName + 40] = 2;  // the block's line, before line 3
         return resealed(bad, kRunSize);
       },
       "has lines this program does not know"},
      {"a directory part",
       [&](const ScratchDir&, const std::string& good) { return named(good, "1/2.SAT"); },
       "names no document of this board"},
      {"a parent directory",
       [&](const ScratchDir&, const std::string& good) { return named(good, "../1.SAT"); },
       "names no document of this board"},
      {"a letter",
       [&](const ScratchDir&, const std::string& good) { return named(good, "1a.SAT"); },
       "names no document of this board"},
      {"another extension",
       [&](const ScratchDir&, const std::string& good) { return named(good, "13001.TXT"); },
       "names no document of this board"},
      {"a leading zero",
       [&](const ScratchDir&, const std::string& good) { return named(good, "01234.SAT"); },
       "names no document of this board"},
      {"bytes after the name",
       [&](const ScratchDir&, const std::string& good) {
         // The explicit length of 7 keeps the zero and the "x" after it. A reader that stopped at
         // the zero would take this for a good "1.SAT".
         return named(good, std::string("1.SAT\0x", 7));
       },
       "names no document of this board"},
      {"another board",
       [](const ScratchDir& board, const std::string&) {
         ScratchDir elsewhere;
         elsewhere.write("b.txt", "bulletin");
         JournalRun run = run_on(board);
         EXPECT_TRUE(platform::path_facts(elsewhere.path(), &run.board).ok());
         return encoded(make_batch(board, "13001.SAT", 8), run);
       },
       "belongs to another board directory"},
      {"another file under the name",
       [](const ScratchDir& board, const std::string& good) {
         // Made while the old one is there: another file number.
         board.write("13001.new", kPart);
         // The new file has the same bytes as the old one, so its identity is all that can give it
         // away.
         fs::rename(board.path("13001.new"), board.path("13001.SAT"));
         return good;
       },
       "names 13001.SAT, but that is another file than its run wrote"},
      {"bytes of another run at the length",
       [](const ScratchDir& board, const std::string& good) {
         // A well-formed block, but its stamp differs from the one in the journal, so the repair
         // must not take it for its own and cut it off.
         board.write("13001.SAT", "old text\r\n1/2/2001 - 1:2:3\r\nwhole\r\n");
         return good;
       },
       "says 13001.SAT holds a block of its run after 8 bytes, but it does not"},
      {"a line added by hand",
       [](const ScratchDir& board, const std::string& good) {
         board.write("13001.SAT", "old text and a line added by hand\r\n");
         return good;
       },
       "says 13001.SAT holds a block of its run after 8 bytes, but it does not"},
      {"a length past the end",
       [](const ScratchDir& board, const std::string&) {
         // The document holds the 19 bytes of kPart. Cutting it back to 100 would make it longer,
         // so the length is compared before anything else is done with it.
         return encoded(make_batch(board, "13001.SAT", 100), run_on(board));
       },
       "says 13001.SAT had 100 bytes before its block, but it holds 19"},
      {"a document not there",
       [](const ScratchDir& board, const std::string&) {
         // Since 3 bytes are claimed before the block, the batch does not mark 42.SAT as new, and
         // its absence is an error.
         return encoded(make_batch(board, "42.SAT", 3), run_on(board));
       },
       "names 42.SAT, not on the board"},
      {"a directory",
       [](const ScratchDir& board, const std::string& good) {
         fs::remove(board.path("13001.SAT"));
         board.make_dir("13001.SAT");
         return good;
       },
       "names 13001.SAT, not a regular file"},
      {"a symbolic link out of the board",
       [](const ScratchDir& board, const std::string& good) {
         fs::remove(board.path("13001.SAT"));
         std::error_code error;
         fs::create_symlink(board.path("outside"), board.path("13001.SAT"), error);
         // Where the system makes no symbolic link, a directory is refused the same way.
         if (error) board.make_dir("13001.SAT");
         return good;
       },
       "names 13001.SAT, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("b.txt", "bulletin");
    board.write("13001.SAT", kPart);
    board.write("outside", kPart);
    // Encoded before the case changes the board, so the journal describes the board as it was and
    // the change is what the repair has to notice.
    const std::string good = encoded(make_batch(board, "13001.SAT", 8), run_on(board));
    const std::string journal = c.make(board, good);
    // Taken after the case's own changes but before the journal is written. If the files are equal
    // later, no document changed and the journal is gone.
    std::map<std::string, std::string> before = board.files();
    board.write("ORBNOTE.JNL", journal);
    // The run is of the same bulletin, so a rejected journal is deleted even where a good one
    // would be kept for resuming.
    const std::string err = repair(board, run_on(board));
    const std::string head =
        "orbnote: " + BoardDir(board.path()).path("ORBNOTE.JNL") + " " + c.says;
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
    EXPECT_NE(err.find(": no document touched, the journal deleted\n"), std::string::npos) << err;
    EXPECT_EQ(board.files(), before);
    // A repair that followed the link would cut the part block off this file.
    EXPECT_EQ(board.read("outside"), kPart);
  }
}

// A board that records, in order, the syncs of documents and the journal's
// deletion, and can fail a document's open for the repair.
class RecordingBoard : public platform::BoardWrapper {
 public:
  using BoardWrapper::BoardWrapper;
  std::vector<std::string> calls;
  // While this is ok the open is passed on. Any other status is returned as it is, without
  // touching the file.
  Status open_failure = Status::Ok();
  Status open_repair(std::string_view name, platform::File* file, bool* link) override {
    if (!open_failure.ok()) return open_failure;
    return BoardWrapper::open_repair(name, file, link);
  }
  Status sync_document(std::string_view name, platform::File* file) override {
    calls.push_back("sync " + std::string(name));
    return BoardWrapper::sync_document(name, file);
  }
  Status remove_journal() override {
    calls.push_back("delete journal");
    return BoardWrapper::remove_journal();
  }
};

TEST(JournalTest, RepairSyncsTheDocumentBeforeTheJournalGoes) {
  ScratchDir dir;
  dir.write("b.txt", "bulletin");
  dir.write("13001.SAT", "old text\r\n3/15/1995");
  dir.write("ORBNOTE.JNL", encoded(make_batch(dir, "13001.SAT", 8), run_on(dir)));
  // Declared before the wrapper that is given its address, so that it outlives it.
  platform::SystemBoard system{BoardDir(dir.path())};
  RecordingBoard board(&system);
  std::ostringstream err;
  StoppedRun stopped;
  ASSERT_TRUE(repair_stopped_run(board, other_bulletin(dir), err, nullptr, &stopped).ok());
  // The order matters for a power cut: if the journal went first, the document's repair could be
  // lost with nothing left to repeat it from.
  EXPECT_EQ(board.calls, (std::vector<std::string>{"sync 13001.SAT", "delete journal"}));
  EXPECT_EQ(dir.read("13001.SAT"), "old text");
}

// A document that cannot be opened or read, or a journal that is no file,
// stops the run before any document: the journal stays for the next run.
TEST(JournalTest, UnreadableDocumentOrJournalStopsTheRepair) {
  ScratchDir dir;
  dir.write("b.txt", "bulletin");
  dir.write("13001.SAT", "old text\r\n3/15/1995");
  dir.write("ORBNOTE.JNL", encoded(make_batch(dir, "13001.SAT", 8), run_on(dir)));
  platform::SystemBoard system{BoardDir(dir.path())};
  RecordingBoard board(&system);
  // A failure to open says nothing about whether the journal is right, so it comes back as an
  // error instead of leading to the journal's deletion.
  board.open_failure = Status::IoError("cannot open 13001.SAT: Input/output error");
  std::ostringstream err;
  StoppedRun stopped;
  Status status = repair_stopped_run(board, run_on(dir), err, nullptr, &stopped);
  EXPECT_EQ(status.message(), "cannot open 13001.SAT: Input/output error");
  EXPECT_TRUE(dir.exists("ORBNOTE.JNL"));
  // The 11 bytes of the part block are still there, so a later run can repair from the same state.
  EXPECT_EQ(dir.read("13001.SAT"), "old text\r\n3/15/1995");

  ScratchDir other;
  // A directory under the journal's name cannot be read as a journal. A default run is enough,
  // because the repair fails before it has anything to compare with it.
  other.make_dir("ORBNOTE.JNL");
  other.write("13001.SAT", "old text");
  platform::SystemBoard files{BoardDir(other.path())};
  status = repair_stopped_run(files, JournalRun(), err, nullptr, &stopped);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find("ORBNOTE.JNL"), std::string::npos) << status.message();
  EXPECT_TRUE(other.exists("ORBNOTE.JNL"));
  EXPECT_EQ(other.read("13001.SAT"), "old text");
}

}  // namespace
}  // namespace orbnote
