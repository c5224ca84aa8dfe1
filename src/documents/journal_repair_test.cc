#include "documents/journal_repair.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "documents/journal_test_support.h"
#include "platform/file.h"

namespace orbnote {
namespace {

using namespace journal_testing;  // NOLINT
namespace fs = std::filesystem;
using testing::ScratchDir;

constexpr char kOld[] = "old\r\n";  // a document's 5 bytes before the batch

std::string zeros(size_t size) { return std::string(size, '\0'); }

// A run of another bulletin cuts back what the stopped run can be shown to
// have left unfinished and keeps its whole blocks; what it cannot account
// for it leaves, and it says what it did and what was not filed.
TEST(JournalRepairTest, CutsOnlyWhatTheStoppedRunWrote) {
  const std::string old = kOld;
  const std::string small = block_of(7);     // 28 bytes
  const std::string big = block_of(5000);    // 5,021 bytes: pieces of 4,091 and 930 after 5
  const std::string huge = block_of(10000);  // pieces of 4,091, 4,096 and 1,834 after 5
  const std::string line3 =
      "orbnote: b.txt: a run of it stopped: its blocks from line 3 on were not filed\n";
  const std::string line5 =
      "orbnote: b.txt: a run of it stopped: its blocks from line 5 on were not filed\n";
  auto removed = [](const char* bytes) {
    return std::string("orbnote: 13001.SAT: removed ") + bytes +
           " of a block that a stopped run left\n";
  };
  auto left = [](const char* what) {
    return std::string("orbnote: 13001.SAT: ") + what +
           " are no block that its stopped run can be shown to have written: left as it is\n";
  };
  struct Case {
    const char* what;
    std::string document;  // as the stopped run left it
    std::vector<std::string> blocks;
    bool end_of_text_cut;
    std::string repaired;
    std::string err;
  } cases[] = {
      {"its first piece",
       old + big.substr(0, 4091),
       {big},
       false,
       old,
       removed("4,091 bytes") + line3},
      {"zeros where its bytes should be",
       old + zeros(5021),
       {big},
       false,
       old,
       removed("5,021 bytes") + line3},
      {"its second piece zeros",
       old + big.substr(0, 4091) + zeros(930),
       {big},
       false,
       old,
       removed("5,021 bytes") + line3},
      {"old bytes in a whole unit",
       old + huge.substr(0, 4091) + std::string(4096, 'q'),
       {huge},
       false,
       old,
       removed("8,187 bytes") + line3},
      {"a whole block of zeros", old + zeros(28), {small}, false, old, removed("28 bytes") + line3},
      {"its Ctrl-Z put back",
       old + big.substr(0, 4091),
       {big},
       true,
       old + "\x1a",
       removed("4,091 bytes") + line3},
      {"only the Ctrl-Z taken",
       old,
       {big},
       true,
       old + "\x1a",
       "orbnote: 13001.SAT: put back the Ctrl-Z that a stopped run took off\n" + line3},
      {"the Ctrl-Z still there", old + "\x1a", {big}, true, old + "\x1a", line3},
      // The block's length reached the disk, its bytes did not: the disk
      // still holds the Ctrl-Z the run took off, then zeros.
      {"the Ctrl-Z taken off, then zeros",
       old + "\x1a" + zeros(27),
       {small},
       true,
       old + "\x1a",
       removed("28 bytes") + line3},
      {"a Ctrl-Z and zeros the run did not take off",
       old + "\x1a" + zeros(27),
       {small},
       false,
       old + "\x1a" + zeros(27),
       left("28 bytes after 5") + line3},
      {"the block never began", old, {big}, false, old, line3},
      {"the block is whole",
       old + small,
       {small},
       true,
       old + small,
       "orbnote: b.txt: a run of it stopped: its blocks from line 5 on were not filed\n"},
      {"whole blocks kept, the part one cut",
       old + small + small + big.substr(0, 4035),
       {small, small, big},
       false,
       old + small + small,
       removed("4,035 bytes") +
           "orbnote: b.txt: a run of it stopped: its blocks from line 7 on were not filed\n"},
      // What the stopped run cannot be shown to have written stays.
      {"an operator's note after the stop",
       old + small + "note\r\n",
       {small},
       false,
       old + small + "note\r\n",
       left("6 bytes after 33") + line5},
      {"a note after a part block",
       old + big.substr(0, 4091) + "note\r\n",
       {big},
       false,
       old + big.substr(0, 4091) + "note\r\n",
       left("4,097 bytes after 5") + line3},
      {"another run's block after the stop",
       old + "\r\n1/2/2001 - 1:2:3\r\nwhole\r\n",
       {small},
       false,
       old + "\r\n1/2/2001 - 1:2:3\r\nwhole\r\n",
       left("27 bytes after 5") + line3},
      {"more than its blocks",
       old + small + small,
       {small},
       false,
       old + small + small,
       left("28 bytes after 33") + line5},
      {"bytes that end inside a piece",
       old + big.substr(0, 100),
       {big},
       false,
       old + big.substr(0, 100),
       left("100 bytes after 5") + line3},
      {"a Ctrl-Z added by hand",
       old + "\x1a",
       {small},
       false,
       old + "\x1a",
       std::string("orbnote: 13001.SAT: 1 byte after 5 are no block that its stopped run can be "
                   "shown to have written: left as it is\n") +
           line3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("b.txt", kBulletin);
    board.write("13001.SAT", c.document);
    board.write("7.SAT", "another document");
    board.write(
        "ORBNOTE.JNL",
        encoded(make_batch(board, "13001.SAT", 5, c.blocks, c.end_of_text_cut), run_on(board)));
    EXPECT_EQ(repair_as_other(board), c.err);
    EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
    EXPECT_EQ(board.read("13001.SAT"), c.repaired);
    EXPECT_EQ(board.read("7.SAT"), "another document");
  }
}

// After a power cut, each document of a batch keeps its first blocks, those
// that reached the disk whole: each is cut back to them, and the same
// bulletin goes on from its first block that is not whole, passing over
// the whole ones after it, two blocks that start on one line told apart.
TEST(JournalRepairTest, EachDocumentOfABatchKeepsItsWholeBlocks) {
  ScratchDir board;
  board.write("b.txt", kBulletin);
  const std::string block = block_of(3);            // 24 bytes
  board.write("1.SAT", "one\r\n" + block + block);  // both blocks whole
  board.write("2.SAT", "two\r\n" + zeros(24));      // its first block's bytes never came
  board.write("3.SAT", block);  // new, its first block whole, its second never began
  JournalBatch batch;
  batch.filed_before = {10, 0};
  batch.next_place = {90, 0};
  batch.filed = {{15, 0}, {70, 0}};  // filed by an earlier run
  for (const char* name : {"1.SAT", "2.SAT", "3.SAT"}) {
    batch.documents.push_back(document_entry(board, name, name[0] == '3' ? 0 : 5));
  }
  batch.documents[2].absent = true;
  batch.documents[2].file = platform::FileIdentity();
  uint64_t ends[] = {5, 5, 0};
  const std::pair<JournalPlace, uint32_t> blocks[] = {{{10, 0}, 0}, {{10, 1}, 2}, {{30, 0}, 1},
                                                      {{30, 1}, 0}, {{50, 0}, 2}, {{60, 0}, 1}};
  for (const auto& [place, document] : blocks) {
    add_block(&batch, place, document, block, &ends[document]);
  }
  read_all_of_bulletin(board, &batch);
  board.write("ORBNOTE.JNL", encoded(batch, run_on(board)));
  StoppedRun stopped;
  EXPECT_EQ(
      repair(board, "b.txt", &stopped),
      "orbnote: b.txt: lines 1 to 29 were filed by a run that stopped; filing from line 30\n");
  EXPECT_TRUE(stopped.found);
  EXPECT_EQ(stopped.filed_before, (JournalPlace{30, 0}));
  EXPECT_EQ(stopped.filed, (std::vector<JournalPlace>{{30, 1}, {70, 0}}));
  EXPECT_EQ(board.read("1.SAT"), "one\r\n" + block + block);
  EXPECT_EQ(board.read("2.SAT"), "two\r\n");
  EXPECT_EQ(board.read("3.SAT"), block);
  EXPECT_TRUE(board.exists("ORBNOTE.JNL"));
}

// The same bulletin is the same bytes up to where the stopped run read: the
// part block goes, the journal stays for the run that finishes the stopped
// one, and one line says from where. Any other is another bulletin.
TEST(JournalRepairTest, SameBulletinIsFinishedFromWhereItStopped) {
  const std::string whole = block_of(3);
  const std::string big = block_of(5000);
  const char* resumed_in_block =
      "orbnote: b.txt: lines 1 to 2 were filed by a run that stopped; filing from line 3\n";
  const char* another =
      "orbnote: 13001.SAT: removed 4,091 bytes of a block that a stopped run left\n"
      "orbnote: b.txt: a run of it stopped: its blocks from line 3 on were not filed\n";
  struct Case {
    const char* what;
    std::string tail;  // after the old text
    std::vector<std::string> blocks;
    JournalPlace next;
    std::function<void(const ScratchDir&)> change;  // the bulletin since
    bool same;
    JournalPlace resume;
    const char* err;
  } cases[] = {
      {"in a block", big.substr(0, 4091), {big}, {5, 0}, nullptr, true, {3, 0}, resumed_in_block},
      {"after a whole block",
       whole,
       {whole},
       {4211, 0},
       nullptr,
       true,
       {4211, 0},
       "orbnote: b.txt: lines 1 to 4,210 were filed by a run that stopped; filing from line "
       "4,211\n"},
      {"after every block",
       whole,
       {whole},
       kJournalAllFiled,
       nullptr,
       true,
       kJournalAllFiled,
       "orbnote: b.txt: every block was filed by a run that stopped\n"},
      {"touched, not changed",
       big.substr(0, 4091),
       {big},
       {5, 0},
       [](const ScratchDir& board) {
         std::filesystem::last_write_time(
             board.path("b.txt"),
             std::filesystem::last_write_time(board.path("b.txt")) + std::chrono::hours(1));
       },
       true,
       {3, 0},
       resumed_in_block},
      {"lines added after where it read",
       big.substr(0, 4091),
       {big},
       {5, 0},
       [](const ScratchDir& board) { board.write("b.txt", std::string(kBulletin) + "more\n"); },
       true,
       {3, 0},
       resumed_in_block},
      {"lines added after its end",
       whole,
       {whole},
       kJournalAllFiled,
       [](const ScratchDir& board) { board.write("b.txt", std::string(kBulletin) + "more\n"); },
       false,
       {1, 0},
       nullptr},
      {"other bytes in the same file, length and time",
       big.substr(0, 4091),
       {big},
       {5, 0},
       [](const ScratchDir& board) {
         const auto time = std::filesystem::last_write_time(board.path("b.txt"));
         std::string other = kBulletin;
         other[0] = 'B';
         board.write("b.txt", other);
         std::filesystem::last_write_time(board.path("b.txt"), time);
       },
       false,
       {1, 0},
       another},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("b.txt", kBulletin);
    board.write("13001.SAT", kOld + c.tail);
    JournalBatch batch = make_batch(board, "13001.SAT", 5, c.blocks);
    batch.next_place = c.next;
    const std::string journal = encoded(batch, run_on(board));
    board.write("ORBNOTE.JNL", journal);
    if (c.change) c.change(board);
    StoppedRun stopped;
    const std::string err = repair(board, "b.txt", &stopped);
    EXPECT_EQ(stopped.found, c.same);
    EXPECT_EQ(board.exists("ORBNOTE.JNL"), c.same);
    EXPECT_EQ(board.read("13001.SAT"), c.blocks[0] == big ? kOld : kOld + c.tail);
    if (c.err != nullptr) {
      EXPECT_EQ(err, c.err);
    }
    if (c.same) {
      EXPECT_EQ(stopped.filed_before, c.resume);
      EXPECT_EQ(stopped.journal_size, journal.size());
    }
  }
}

// A journal made but whose first record never came whole, an empty one
// among them, says nothing: it goes, and no document changes.
TEST(JournalRepairTest, AJournalWithoutAWholeRecordIsNothingToRepair) {
  ScratchDir board;
  board.write("b.txt", kBulletin);
  std::string run_part;
  encode_journal_run(run_on(board), &run_part);
  const struct {
    const char* what;
    std::string journal;
    const char* err;
  } cases[] = {
      {"empty", "", ""},
      {"its run part cut short", run_part.substr(0, 50), ""},
      {"zeros", zeros(300), ""},
      {"its run part alone", run_part,
       "orbnote: b.txt: a run that stopped filed none of its blocks; filing from line 1\n"},
      {"its first record cut short", run_part + "OJNB",
       "orbnote: b.txt: a run that stopped filed none of its blocks; filing from line 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board.write("13001.SAT", kOld);
    board.write("ORBNOTE.JNL", c.journal);
    StoppedRun stopped;
    EXPECT_EQ(repair(board, "b.txt", &stopped), c.err);
    EXPECT_EQ(board.read("13001.SAT"), kOld);
    EXPECT_EQ(stopped.filed_before, (JournalPlace{1, 0}));
    (void)std::filesystem::remove(board.path("ORBNOTE.JNL"));
  }
}

// A document the repair may not follow or that is another file now is
// left as it is, with a line that says why; the batch's other documents
// are repaired all the same.
TEST(JournalRepairTest, ADocumentRefusedLeavesTheOthersRepaired) {
  const std::string big = block_of(5000);
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> change;  // 13001.SAT since the stop
    const char* says;
    bool needs_symbolic_links = false;
  } cases[] = {
      {"another file under the name",
       [](const ScratchDir& board) {
         board.write("13001.new", kOld);
         std::filesystem::rename(board.path("13001.new"), board.path("13001.SAT"));
       },
       "13001.SAT: is another file than its run wrote: left as it is\n"},
      {"fewer bytes than before", [](const ScratchDir& board) { board.write("13001.SAT", "o"); },
       "13001.SAT: holds 1 bytes, fewer than the 5 its stopped run found there: left as it is\n"},
      {"not there",
       [](const ScratchDir& board) { std::filesystem::remove(board.path("13001.SAT")); },
       "13001.SAT: is not on the board: left as it is\n"},
      {"a directory",
       [](const ScratchDir& board) {
         std::filesystem::remove(board.path("13001.SAT"));
         board.make_dir("13001.SAT");
       },
       "13001.SAT: is not a regular file: left as it is\n"},
      {"a symbolic link planted",
       [](const ScratchDir& board) {
         std::filesystem::remove(board.path("13001.SAT"));
         std::filesystem::create_symlink(board.path("outside"), board.path("13001.SAT"));
       },
       "13001.SAT: is a symbolic link that the stopped run did not write through: left as it "
       "is\n",
       true},
  };
  const bool links = symbolic_links_made();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_symbolic_links && !links) {
      std::cout << "skipped \"" << c.what << "\": " << kNoSymbolicLinks << "\n";
      continue;
    }
    ScratchDir board;
    board.write("b.txt", kBulletin);
    board.write("13001.SAT", kOld + big.substr(0, 4091));
    board.write("2.SAT", kOld + big.substr(0, 4091));
    board.write("outside", kOld + big.substr(0, 4091));
    JournalBatch batch = make_batch(board, "13001.SAT", 5, {big});
    batch.documents.push_back(document_entry(board, "2.SAT", 5));
    uint64_t end = 5;
    add_block(&batch, {5, 0}, 1, big, &end);
    batch.next_place = {7, 0};
    read_all_of_bulletin(board, &batch);
    board.write("ORBNOTE.JNL", encoded(batch, run_on(board)));
    c.change(board);
    const auto before = board.read("13001.SAT");
    EXPECT_EQ(repair_as_other(board),
              std::string("orbnote: ") + c.says +
                  "orbnote: 2.SAT: removed 4,091 bytes of a block that a stopped run left\n"
                  "orbnote: b.txt: a run of it stopped: its blocks from line 3 on were not "
                  "filed\n");
    EXPECT_EQ(board.read("13001.SAT"), before);
    EXPECT_EQ(board.read("2.SAT"), kOld);
    EXPECT_EQ(board.read("outside"), kOld + big.substr(0, 4091));
  }
}

// A document the stopped run wrote through a symbolic link is repaired
// through it while it leads to the same file, and left when it leads to
// another.
TEST(JournalRepairTest, ALinkedDocumentIsRepairedWhileItsLinkLeadsToTheSameFile) {
  if (!symbolic_links_made()) GTEST_SKIP() << kNoSymbolicLinks;
  const std::string big = block_of(5000);
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "the same file" : "another file");
    ScratchDir board;
    board.write("b.txt", kBulletin);
    board.make_dir("shared");
    board.write("shared/13001.SAT", kOld);
    std::filesystem::create_symlink(board.path("shared/13001.SAT"), board.path("13001.SAT"));
    JournalBatch batch = make_batch(board, "13001.SAT", 5, {big});
    batch.documents[0].through_link = true;
    board.write("ORBNOTE.JNL", encoded(batch, run_on(board)));
    board.write("shared/13001.SAT", kOld + big.substr(0, 4091));
    if (!same) {
      board.write("shared/other.SAT", kOld + big.substr(0, 4091));
      std::filesystem::remove(board.path("13001.SAT"));
      std::filesystem::create_symlink(board.path("shared/other.SAT"), board.path("13001.SAT"));
    }
    const std::string err = repair_as_other(board);
    EXPECT_TRUE(platform::is_symbolic_link(board.path("13001.SAT")));
    if (same) {
      EXPECT_EQ(err.rfind("orbnote: 13001.SAT: removed 4,091 bytes of a block that a stopped run "
                          "left\n",
                          0),
                0u)
          << err;
      EXPECT_EQ(board.read("shared/13001.SAT"), kOld);
    } else {
      EXPECT_NE(err.find("13001.SAT: its symbolic link leads to another file than its run wrote: "
                         "left as it is\n"),
                std::string::npos)
          << err;
      EXPECT_EQ(board.read("shared/other.SAT"), kOld + big.substr(0, 4091));
    }
  }
}

// The board is recognised after its device got another number (a USB
// stick, a renumbered disk) by its file system's identity and its
// directory's file number; a journal whose file system is another one, or
// that gives none, is another board's.
TEST(JournalRepairTest, ARenumberedDeviceIsTheSameBoard) {
  const std::string big = block_of(5000);
  platform::FileSystemFacts file_system;
  {
    ScratchDir probe;
    ASSERT_TRUE(platform::file_system_facts(probe.path(), &file_system).ok());
  }
  if (file_system.id == 0) GTEST_SKIP() << "this file system gives no identity";
  const struct {
    const char* what;
    uint64_t file_system;
    bool same;
  } cases[] = {
      {"the same file system", file_system.id, true},
      {"another file system", file_system.id + 1, false},
      {"no identity recorded", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("b.txt", kBulletin);
    board.write("13001.SAT", kOld + big.substr(0, 4091));
    JournalRun run = run_on(board);
    run.board.device += 1;
    run.file_system = c.file_system;
    JournalBatch batch = make_batch(board, "13001.SAT", 5, {big});
    batch.documents[0].file.device += 1;
    board.write("ORBNOTE.JNL", encoded(batch, run));
    StoppedRun stopped;
    const std::string err = repair(board, "b.txt", &stopped);
    EXPECT_EQ(stopped.found, c.same) << err;
    EXPECT_EQ(board.read("13001.SAT"), c.same ? kOld : kOld + big.substr(0, 4091));
    if (!c.same) {
      EXPECT_NE(err.find("belongs to another board directory"), std::string::npos);
    }
  }
}

// A file system whose mount makes file numbers anew (FAT) gives its files new
// numbers while its root directory keeps its own: the documents are then
// known by their bytes, never refused for their numbers.
TEST(JournalRepairTest, NumbersMadeAnewAreNotTheDocumentsIdentity) {
  class NumbersAnew final : public platform::BoardWrapper {
   public:
    NumbersAnew(platform::Board* target, bool stable) : BoardWrapper(target), stable_(stable) {}
    Status file_system(platform::FileSystemFacts* facts) const override {
      Status status = BoardWrapper::file_system(facts);
      facts->stable_file_numbers = stable_;
      return status;
    }

   private:
    bool stable_;
  };
  const std::string big = block_of(5000);
  for (bool stable : {false, true}) {
    SCOPED_TRACE(stable ? "stable numbers" : "numbers made anew");
    ScratchDir board;
    board.write("b.txt", kBulletin);
    board.write("13001.SAT", kOld + big.substr(0, 4091));
    JournalBatch batch = make_batch(board, "13001.SAT", 5, {big});
    batch.documents[0].file.inode += 1;
    board.write("ORBNOTE.JNL", encoded(batch, run_on(board)));
    platform::SystemBoard system{BoardDir(board.path())};
    NumbersAnew files(&system, stable);
    const std::string err = repair_as_other_through(board, &files);
    EXPECT_EQ(board.read("13001.SAT"), stable ? kOld + big.substr(0, 4091) : kOld) << err;
    EXPECT_EQ(err.find("is another file than its run wrote") != std::string::npos, stable) << err;
  }
}

// A journal that is not sound as a whole touches no document: one line says
// why, and the journal goes.
TEST(JournalRepairTest, ADamagedJournalTouchesNoDocument) {
  const std::string big = block_of(5000);
  struct Case {
    const char* what;
    std::function<std::string(const ScratchDir&, const std::string& good)> make;
    const char* says;
    bool needs_symbolic_links = false;
  };
  const std::vector<Case> cases = {
      {"an older journal",
       [](const ScratchDir&, const std::string& good) { return "OJN3" + good.substr(4); },
       "is not a journal of this program"},
      {"a checksum that fails",
       [](const ScratchDir&, const std::string& good) {
         std::string bad = good;
         bad[30] ^= 1;
         return bad;
       },
       "fails its checksum"},
      {"another board",
       [&](const ScratchDir& board, const std::string&) {
         ScratchDir elsewhere;
         JournalRun run = run_on(board);
         EXPECT_TRUE(platform::path_facts(elsewhere.path(), &run.board).ok());
         return encoded(make_batch(board, "13001.SAT", 5, {big}), run);
       },
       "belongs to another board directory"},
      {"a symbolic link",
       [](const ScratchDir& board, const std::string& good) {
         board.write("elsewhere.JNL", good);
         std::filesystem::create_symlink(board.path("elsewhere.JNL"), board.path("link.JNL"));
         return std::string();
       },
       "is a symbolic link", true},
  };
  const bool links = symbolic_links_made();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_symbolic_links && !links) {
      std::cout << "skipped \"" << c.what << "\": " << kNoSymbolicLinks << "\n";
      continue;
    }
    ScratchDir board;
    board.write("b.txt", kBulletin);
    board.write("13001.SAT", kOld + big.substr(0, 4091));
    const std::string good = encoded(make_batch(board, "13001.SAT", 5, {big}), run_on(board));
    const std::string journal = c.make(board, good);
    if (board.exists("link.JNL")) {
      std::filesystem::rename(board.path("link.JNL"), board.path("ORBNOTE.JNL"));
    } else {
      board.write("ORBNOTE.JNL", journal);
    }
    auto before = board.files();
    before.erase("ORBNOTE.JNL");
    const std::string err = repair(board);
    EXPECT_EQ(err, "orbnote: " + BoardDir(board.path()).path("ORBNOTE.JNL") + " " + c.says +
                       ": no document touched, the journal deleted\n");
    EXPECT_FALSE(platform::name_exists(board.path("ORBNOTE.JNL")));
    EXPECT_EQ(board.files(), before);
  }
}

// A journal is taken only from the user who runs, root or the board
// directory's owner, and only with one name: another user's touches
// nothing, not even itself.
TEST(JournalRepairTest, AnotherUsersJournalTouchesNothing) {
  const std::string big = block_of(5000);
  // Giving a file to another user needs root, and a system that can
  // (Windows cannot here: set_owner is not supported).
  const bool root = [] {
    ScratchDir probe;
    probe.write("p", "");
    return platform::current_user() == 0 &&
           !platform::set_owner(probe.path("p"), 0).is_not_supported();
  }();
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void(const ScratchDir&)> make;  // makes the journal another's
    const char* says;                             // empty: it is trusted
  } cases[] = {
      {"another user's", true,
       [](const ScratchDir& board) {
         ASSERT_TRUE(platform::set_owner(board.path("ORBNOTE.JNL"), 4321).ok());
       },
       "belongs to user 4321, not to the user who runs, root or the board directory's owner"},
      {"the board directory owner's", true,
       [](const ScratchDir& board) {
         ASSERT_TRUE(platform::set_owner(board.path(), 4321).ok());
         ASSERT_TRUE(platform::set_owner(board.path("ORBNOTE.JNL"), 4321).ok());
       },
       ""},
      {"a journal with a second name", false,
       [](const ScratchDir& board) {
         std::filesystem::create_hard_link(board.path("ORBNOTE.JNL"), board.path("copy"));
       },
       "has 2 names, not one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) {
      std::cout << "skipped \"" << c.what << "\": giving a file to another user needs root\n";
      continue;
    }
    ScratchDir board;
    board.write("b.txt", kBulletin);
    board.write("13001.SAT", kOld + big.substr(0, 4091));
    board.write("ORBNOTE.JNL", encoded(make_batch(board, "13001.SAT", 5, {big}), run_on(board)));
    c.make(board);
    const auto before = board.files();
    const std::string err = repair_as_other(board);
    if (std::string(c.says).empty()) {
      EXPECT_EQ(board.read("13001.SAT"), kOld);
      continue;
    }
    EXPECT_EQ(err, "orbnote: " + BoardDir(board.path()).path("ORBNOTE.JNL") + " " + c.says +
                       ": no file touched\n");
    auto after = board.files();
    after.erase("o.txt");
    EXPECT_EQ(after, before);
  }
  if (!root) GTEST_SKIP() << "the cases of another user need root";
}

TEST(JournalRepairTest, RepairSyncsTheDocumentBeforeTheJournalGoes) {
  const std::string big = block_of(5000);
  ScratchDir dir;
  dir.write("b.txt", kBulletin);
  dir.write("13001.SAT", kOld + big.substr(0, 4091));
  dir.write("ORBNOTE.JNL", encoded(make_batch(dir, "13001.SAT", 5, {big}), run_on(dir)));
  platform::SystemBoard system{BoardDir(dir.path())};
  RecordingBoard board(&system);
  dir.write("o.txt", "other\n");
  (void)repair(dir, "o.txt", nullptr, &board);
  EXPECT_EQ(board.calls, (std::vector<std::string>{"sync 13001.SAT", "delete journal"}));
  EXPECT_EQ(dir.read("13001.SAT"), kOld);
}

// A document that cannot be opened or read, or a journal that is no file,
// stops the run before any document: the journal stays for the next run.
TEST(JournalRepairTest, UnreadableDocumentOrJournalStopsTheRepair) {
  const std::string big = block_of(5000);
  ScratchDir dir;
  dir.write("b.txt", kBulletin);
  dir.write("13001.SAT", kOld + big.substr(0, 4091));
  dir.write("ORBNOTE.JNL", encoded(make_batch(dir, "13001.SAT", 5, {big}), run_on(dir)));
  platform::SystemBoard system{BoardDir(dir.path())};
  RecordingBoard board(&system);
  board.open_repair_failure = Status::IoError("cannot open 13001.SAT: Input/output error");
  std::ostringstream err;
  StoppedRun stopped;
  platform::File bulletin;
  ASSERT_TRUE(platform::File::open_read(dir.path("b.txt"), &bulletin).ok());
  Status status = repair_stopped_run(board, bulletin, err, nullptr, &stopped);
  EXPECT_EQ(status.message(), "cannot open 13001.SAT: Input/output error");
  EXPECT_TRUE(dir.exists("ORBNOTE.JNL"));
  EXPECT_EQ(dir.read("13001.SAT"), kOld + big.substr(0, 4091));

  ScratchDir other;
  other.make_dir("ORBNOTE.JNL");
  other.write("13001.SAT", "old text");
  platform::SystemBoard files{BoardDir(other.path())};
  status = repair_stopped_run(files, bulletin, err, nullptr, &stopped);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find("ORBNOTE.JNL"), std::string::npos) << status.message();
  EXPECT_TRUE(other.exists("ORBNOTE.JNL"));
  EXPECT_EQ(other.read("13001.SAT"), "old text");
}

}  // namespace
}  // namespace orbnote
