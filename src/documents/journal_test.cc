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

constexpr RunStamp kStamp{1995, 3, 15, 9, 5, 7};
constexpr char kStampLine[] = "\r\n3/15/1995 - 9:5:7\r\n";
constexpr char kPart[] = "old text\r\n3/15/1995";  // a part block after 8 bytes

// The run of the bulletin "b.txt" on `board`, as a run there would name it.
JournalRun run_on(const ScratchDir& board) {
  JournalRun run;
  EXPECT_TRUE(platform::path_facts(board.path(), &run.board).ok());
  EXPECT_TRUE(platform::path_facts(board.path("b.txt"), &run.bulletin).ok());
  run.bulletin_name = "b.txt";
  run.stamp = kStamp;
  return run;
}

JournalRecord make_record(const ScratchDir& board, std::string document, uint64_t before,
                          uint64_t after = kJournalLengthUnknown, bool end_of_text_cut = false) {
  JournalRecord record;
  (void)platform::path_facts(board.path(document), &record.document_file);
  record.document = std::move(document);
  record.length_before = before;
  record.length_after = after;
  record.block_line = 3;
  record.filed_before = after == kJournalLengthUnknown ? 0 : 7;
  record.end_of_text_cut = end_of_text_cut;
  return record;
}

std::string encoded(const JournalRecord& record, const JournalRun& run) {
  uint8_t bytes[kJournalRecordSize];
  encode_journal_record(record, bytes);
  std::string text(reinterpret_cast<const char*>(bytes), sizeof bytes);
  encode_journal_run(run, &text);
  return text;
}

// `bytes` with a record checksum that matches them again.
std::string resealed(std::string bytes) {
  const uint32_t crc =
      crc32_ieee(reinterpret_cast<const uint8_t*>(bytes.data()), kJournalCrcOffset);
  for (int i = 0; i < 4; ++i) bytes[kJournalCrcOffset + i] = static_cast<char>(crc >> (8 * i));
  return bytes;
}

// Repairs `board` as a run of `run`'s bulletin does before its first document.
std::string repair(const ScratchDir& board, const JournalRun& run, StoppedRun* stopped = nullptr) {
  platform::SystemBoard files{BoardDir(board.path())};
  std::ostringstream err;
  StoppedRun ignored;
  Status status = repair_stopped_run(files, run, err, nullptr, stopped ? stopped : &ignored);
  EXPECT_TRUE(status.ok()) << status.message();
  return err.str();
}

// A run of another bulletin: the same board, another file.
JournalRun other_bulletin(const ScratchDir& board) {
  board.write("o.txt", "other");
  JournalRun run = run_on(board);
  EXPECT_TRUE(platform::path_facts(board.path("o.txt"), &run.bulletin).ok());
  run.bulletin_name = "o.txt";
  return run;
}

TEST(JournalTest, LayoutAndRoundTrip) {
  ScratchDir board;
  board.write("b.txt", "bulletin");
  JournalRecord record;
  record.document = "13001.SAT";
  record.document_file.device = 0x1112131415161718ULL;
  record.document_file.inode = 0x2122232425262728ULL;
  record.length_before = 0x0102030405060708ULL;
  record.block_line = 4210;
  record.end_of_text_cut = true;
  const JournalRun run = run_on(board);
  const std::string bytes = encoded(record, run);
  ASSERT_EQ(bytes.size(), kJournalRecordSize + 64 + 5 + 4);
  EXPECT_EQ(bytes.substr(0, 16), std::string("OJN213001.SAT\0\0\0", 16));
  EXPECT_EQ(bytes.substr(16, 8), "\x18\x17\x16\x15\x14\x13\x12\x11");
  EXPECT_EQ(bytes.substr(32, 16),
            std::string("\x08\x07\x06\x05\x04\x03\x02\x01") + std::string(8, '\0'));
  EXPECT_EQ(bytes.substr(48, 16), std::string("\x72\x10\0\0\0\0\0\0", 8) + std::string(8, '\0'));
  EXPECT_EQ(bytes.substr(80, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(resealed(bytes), bytes);
  EXPECT_EQ(bytes.substr(88, 4), "OJNR");
  EXPECT_EQ(bytes.substr(88 + 52, 8), std::string("\xcb\x07\x03\x0f\x09\x05\x07\0", 8));
  EXPECT_EQ(bytes.substr(88 + 60, 9), std::string("\x05\0\0\0b.txt", 9));

  JournalRecord decoded;
  JournalRun decoded_run;
  ASSERT_TRUE(decode_journal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &decoded,
                             &decoded_run)
                  .ok());
  EXPECT_EQ(decoded.document, "13001.SAT");
  EXPECT_TRUE(decoded.document_file.same_file(record.document_file));
  EXPECT_EQ(decoded.length_before, record.length_before);
  EXPECT_EQ(decoded.length_after, kJournalLengthUnknown);
  EXPECT_EQ(decoded.block_line, 4210);
  EXPECT_TRUE(decoded.end_of_text_cut);
  EXPECT_TRUE(decoded_run.same_bulletin(run));
  EXPECT_EQ(decoded_run.stamp.year, 1995);
  EXPECT_EQ(decoded_run.stamp.second, 7);
}

// What a run writes, block by block, its checksums kept by the changes, is
// the record as the one encoder codes it, after the run part that the
// journal starts with.
TEST(JournalTest, RunsRecordsAreTheEncodedOnes) {
  ScratchDir dir;
  dir.write("b.txt", "bulletin");
  platform::SystemBoard board{BoardDir(dir.path())};
  const JournalRun run = run_on(dir);
  BlockJournal journal(board, run);
  struct Block {
    const char* document;
    uint64_t device, inode, before;
    bool end_of_text_cut;
    int64_t line;
    uint64_t after;
    int64_t next;
  } blocks[] = {
      {"7.SAT", 0x801, 99, 12, false, 5, 40, 9},
      {"13001.SAT", 0x801, 0xF1F2F3F4F5F6F7F8ULL, 0x0102030405060708ULL, true, 9,
       0xF102030405060708ULL, 4211},
      {"99999.SAT", 0xFFFFFFFFFFFFFFFFULL, 1, 0, false, 4211, 65537, kJournalAllFiled},
      {"7.SAT", 0, 0, 40, true, 4300, 41, kJournalAllFiled},
  };
  JournalRecord record;
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.document);
    record.document = b.document;
    record.document_file.device = b.device;
    record.document_file.inode = b.inode;
    record.length_before = b.before;
    record.length_after = kJournalLengthUnknown;
    record.block_line = b.line;
    record.filed_before = 0;
    record.end_of_text_cut = b.end_of_text_cut;
    ASSERT_TRUE(
        journal.begin_block(b.document, record.document_file, b.before, b.end_of_text_cut, b.line)
            .ok());
    EXPECT_EQ(dir.read("ORBNOTE.JNL"), encoded(record, run));
    record.length_after = b.after;
    record.filed_before = b.next;
    // Prepared, not written, until a stop asks for it.
    journal.note_whole(b.after, b.next);
    EXPECT_NE(dir.read("ORBNOTE.JNL"), encoded(record, run));
    ASSERT_TRUE(journal.write_note().ok());
    EXPECT_EQ(dir.read("ORBNOTE.JNL"), encoded(record, run));
    ASSERT_TRUE(journal.block_whole(b.after, b.next).ok());
    EXPECT_EQ(dir.read("ORBNOTE.JNL"), encoded(record, run));
  }
  record.new_database.device = 0x802;
  record.new_database.inode = 0xABCDEF;
  ASSERT_TRUE(journal.database_written(record.new_database).ok());
  EXPECT_EQ(dir.read("ORBNOTE.JNL"), encoded(record, run));
  EXPECT_TRUE(journal.remove().ok());
  EXPECT_FALSE(dir.exists("ORBNOTE.JNL"));
}

// A run of another bulletin cuts back what the stopped run left unfinished
// and keeps its whole blocks; it says what it removed and what was not filed.
TEST(JournalTest, RepairPutsTheDocumentBackAsItWasBeforeTheBlock) {
  const std::string old_text = "old\r\n";
  const std::string big = kStampLine + std::string(65536 - 21, 'y');
  const char* not_filed =
      "orbnote: b.txt: a run of it stopped: its blocks from line 3 on were not filed\n";
  struct Case {
    const char* what;
    std::string document;  // as the stopped run left it
    uint64_t after;
    bool end_of_text_cut;
    std::string repaired;
    std::string err;
  } cases[] = {
      {"part of a block", old_text + "\r\n3/15/1995", kJournalLengthUnknown, false, old_text,
       std::string("orbnote: 13001.SAT: removed 11 bytes of a block that a stopped run left\n") +
           not_filed},
      {"grouped digits", old_text + big, kJournalLengthUnknown, false, old_text,
       std::string("orbnote: 13001.SAT: removed 65,536 bytes of a block that a stopped run "
                   "left\n") +
           not_filed},
      {"its Ctrl-Z put back", old_text + "\r\n3/", kJournalLengthUnknown, true, old_text + "\x1a",
       std::string("orbnote: 13001.SAT: removed 4 bytes of a block that a stopped run left\n") +
           not_filed},
      {"only the Ctrl-Z taken", old_text, kJournalLengthUnknown, true, old_text + "\x1a",
       std::string("orbnote: 13001.SAT: put back the Ctrl-Z that a stopped run took off\n") +
           not_filed},
      {"the Ctrl-Z still there", old_text + "\x1a", kJournalLengthUnknown, true, old_text + "\x1a",
       not_filed},
      {"the block never began", old_text, kJournalLengthUnknown, false, old_text, not_filed},
      {"the block is whole", old_text + kStampLine + "BLOCK\r\n", 5 + 21 + 7, true,
       old_text + kStampLine + "BLOCK\r\n",
       "orbnote: b.txt: a run of it stopped: its blocks from line 7 on were not filed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("b.txt", "bulletin");
    board.write("13001.SAT", c.document);
    board.write("7.SAT", "another document");
    const JournalRun stopped = run_on(board);
    board.write("ORBNOTE.JNL",
                encoded(make_record(board, "13001.SAT", 5, c.after, c.end_of_text_cut), stopped));
    EXPECT_EQ(repair(board, other_bulletin(board)), c.err);
    EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
    EXPECT_EQ(board.read("13001.SAT"), c.repaired);
    EXPECT_EQ(board.read("7.SAT"), "another document");
  }
}

// The same bulletin, unchanged: the part block goes, the journal stays for
// the run that finishes the stopped one, and one line says from where.
TEST(JournalTest, SameBulletinIsFinishedFromWhereItStopped) {
  struct Case {
    const char* what;
    std::string tail;  // after the old text
    uint64_t after;
    int64_t filed_before;
    int64_t resume;
    const char* err;
  } cases[] = {
      {"in a block", "\r\n3/15", kJournalLengthUnknown, 0, 3,
       "orbnote: b.txt: lines 1 to 2 were filed by a run that stopped; filing from line 3\n"},
      {"after a whole block", std::string(kStampLine) + "X\r\n", 4 + 21 + 3, 4211, 4211,
       "orbnote: b.txt: lines 1 to 4,210 were filed by a run that stopped; filing from line "
       "4,211\n"},
      {"after every block", std::string(kStampLine) + "X\r\n", 4 + 21 + 3, kJournalAllFiled,
       kJournalAllFiled, "orbnote: b.txt: every block was filed by a run that stopped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("b.txt", "bulletin");
    board.write("13001.SAT", "old\n" + c.tail);
    const JournalRun run = run_on(board);
    JournalRecord record = make_record(board, "13001.SAT", 4, c.after);
    record.filed_before = c.filed_before;
    board.write("ORBNOTE.JNL", encoded(record, run));
    StoppedRun stopped;
    EXPECT_EQ(repair(board, run, &stopped), c.err);
    EXPECT_TRUE(stopped.found);
    EXPECT_EQ(stopped.filed_before, c.resume);
    EXPECT_TRUE(board.exists("ORBNOTE.JNL"));
    EXPECT_EQ(board.read("13001.SAT"),
              c.after == kJournalLengthUnknown ? std::string("old\n") : "old\n" + c.tail);
  }
  // A bulletin changed since (another length or time) is another bulletin.
  ScratchDir board;
  board.write("b.txt", "bulletin");
  board.write("13001.SAT", "old\n");
  board.write("ORBNOTE.JNL", encoded(make_record(board, "13001.SAT", 4), run_on(board)));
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
  auto named = [](std::string good, std::string name_field) {
    name_field.resize(12, '\0');
    return resealed(good.substr(0, 4) + name_field + good.substr(16));
  };
  const std::vector<Case> cases = {
      {"empty", [](const ScratchDir&, const std::string&) { return std::string(); },
       "holds 0 bytes, not one journal"},
      {"short", [](const ScratchDir&, const std::string& good) { return good.substr(0, 100); },
       "holds 100 bytes, not one journal"},
      {"long", [](const ScratchDir&, const std::string& good) { return good + "x"; },
       "holds 162 bytes, not one journal"},
      {"another tag",
       [](const ScratchDir&, const std::string& good) { return resealed("OJN1" + good.substr(4)); },
       "is not a journal record"},
      {"a damaged byte",
       [&](const ScratchDir&, const std::string& good) { return flipped(good, 36); },
       "fails its checksum"},
      {"a damaged run part",
       [&](const ScratchDir&, const std::string& good) { return flipped(good, 100); },
       "fails its checksum"},
      {"unknown flags",
       [](const ScratchDir&, const std::string& good) {
         std::string bad = good;
         bad[kJournalFlagsOffset] = 2;
         return resealed(bad);
       },
       "has flags this program does not know"},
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
         return named(good, std::string("1.SAT\0x", 7));
       },
       "names no document of this board"},
      {"another board",
       [](const ScratchDir& board, const std::string&) {
         ScratchDir elsewhere;
         elsewhere.write("b.txt", "bulletin");
         JournalRun run = run_on(board);
         EXPECT_TRUE(platform::path_facts(elsewhere.path(), &run.board).ok());
         return encoded(make_record(board, "13001.SAT", 8), run);
       },
       "belongs to another board directory"},
      {"another file under the name",
       [](const ScratchDir& board, const std::string& good) {
         // Made while the old one is there: another file number.
         board.write("13001.new", kPart);
         fs::rename(board.path("13001.new"), board.path("13001.SAT"));
         return good;
       },
       "names 13001.SAT, but that is another file than its run wrote"},
      {"bytes of another run at the length",
       [](const ScratchDir& board, const std::string& good) {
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
         return encoded(make_record(board, "13001.SAT", 100), run_on(board));
       },
       "says 13001.SAT had 100 bytes before its block, but it holds 19"},
      {"a document not there",
       [](const ScratchDir& board, const std::string&) {
         return encoded(make_record(board, "42.SAT", 3), run_on(board));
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
    const std::string good = encoded(make_record(board, "13001.SAT", 8), run_on(board));
    const std::string journal = c.make(board, good);
    std::map<std::string, std::string> before = board.files();
    board.write("ORBNOTE.JNL", journal);
    const std::string err = repair(board, run_on(board));
    const std::string head =
        "orbnote: " + BoardDir(board.path()).path("ORBNOTE.JNL") + " " + c.says;
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
    EXPECT_NE(err.find(": no document touched, the journal deleted\n"), std::string::npos) << err;
    EXPECT_EQ(board.files(), before);
    EXPECT_EQ(board.read("outside"), kPart);
  }
}

// A board that records, in order, the syncs of documents and the journal's
// deletion, and can fail a document's open for the repair.
class RecordingBoard : public platform::BoardWrapper {
 public:
  using BoardWrapper::BoardWrapper;
  std::vector<std::string> calls;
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
  dir.write("ORBNOTE.JNL", encoded(make_record(dir, "13001.SAT", 8), run_on(dir)));
  platform::SystemBoard system{BoardDir(dir.path())};
  RecordingBoard board(&system);
  std::ostringstream err;
  StoppedRun stopped;
  ASSERT_TRUE(repair_stopped_run(board, other_bulletin(dir), err, nullptr, &stopped).ok());
  EXPECT_EQ(board.calls, (std::vector<std::string>{"sync 13001.SAT", "delete journal"}));
  EXPECT_EQ(dir.read("13001.SAT"), "old text");
}

// A document that cannot be opened or read, or a journal that is no file,
// stops the run before any document: the journal stays for the next run.
TEST(JournalTest, UnreadableDocumentOrJournalStopsTheRepair) {
  ScratchDir dir;
  dir.write("b.txt", "bulletin");
  dir.write("13001.SAT", "old text\r\n3/15/1995");
  dir.write("ORBNOTE.JNL", encoded(make_record(dir, "13001.SAT", 8), run_on(dir)));
  platform::SystemBoard system{BoardDir(dir.path())};
  RecordingBoard board(&system);
  board.open_failure = Status::IoError("cannot open 13001.SAT: Input/output error");
  std::ostringstream err;
  StoppedRun stopped;
  Status status = repair_stopped_run(board, run_on(dir), err, nullptr, &stopped);
  EXPECT_EQ(status.message(), "cannot open 13001.SAT: Input/output error");
  EXPECT_TRUE(dir.exists("ORBNOTE.JNL"));
  EXPECT_EQ(dir.read("13001.SAT"), "old text\r\n3/15/1995");

  ScratchDir other;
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
