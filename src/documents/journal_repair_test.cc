#include "documents/journal_repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "documents/journal_test_support.h"

namespace orbnote {
namespace {

using namespace journal_testing;  // NOLINT
namespace fs = std::filesystem;
using testing::ScratchDir;

// A run of another bulletin cuts back what the stopped run left unfinished
// and keeps its whole blocks; it says what it removed and what was not filed.
TEST(JournalTest, RepairPutsTheDocumentBackAsItWasBeforeTheBlock) {
  const std::string old_text = "old\r\n";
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
    board.write("ORBNOTE.JNL",
                encoded(make_batch(board, "13001.SAT", 5, c.blocks, c.end_of_text_cut), stopped));
    EXPECT_EQ(repair(board, other_bulletin(board)), c.err);
    EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
    EXPECT_EQ(board.read("13001.SAT"), c.repaired);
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
  constexpr size_t kName = kRunSize + 8 + 48;
  auto named = [](std::string good, std::string name_field) {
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
         board.write("13001.SAT", "old text\x1a");
         return good;
       },
       "says 13001.SAT holds a block of its run after 8 bytes, but it does not"},
      {"a block before the batch",
       [](const ScratchDir&, const std::string& good) {
         std::string bad = good;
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
         return encoded(make_batch(board, "13001.SAT", 100), run_on(board));
       },
       "says 13001.SAT had 100 bytes before its block, but it holds 19"},
      {"a document not there",
       [](const ScratchDir& board, const std::string&) {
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
    const std::string good = encoded(make_batch(board, "13001.SAT", 8), run_on(board));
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
  dir.write("ORBNOTE.JNL", encoded(make_batch(dir, "13001.SAT", 8), run_on(dir)));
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
  dir.write("ORBNOTE.JNL", encoded(make_batch(dir, "13001.SAT", 8), run_on(dir)));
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
