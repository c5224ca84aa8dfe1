#include "driver/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "database/satel_record.h"
#include "documents/journal.h"
#include "documents/journal_test_support.h"
#include "platform/board.h"
#include "testing/recording_board.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::has_file_system_sync;
using testing::RecordingBoard;
using testing::satel_record;
using testing::ScratchDir;

const RunStamp kStamp{1995, 3, 15, 9, 5, 7};
constexpr int64_t kCalendarTime = 795258307;  // 1995-03-15 09:05:07 UTC
constexpr char kTitle[] =
    "ORBNOTE files and beacon frequency update program\n"
    "for VARNO packet BBS\n"
    "Version 2.0 - March 1995 - Ostrevin\n";
constexpr char kStampLine[] = "\n3/15/1995 - 9:5:7\n";
constexpr char kDocumentStamp[] = "\r\n3/15/1995 - 9:5:7\r\n";

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Runs orbnote in-process on `bulletin` (written to the board as
// "bulletin.txt") with the fixed clock.
RunResult run_board(const ScratchDir& board, const std::string& bulletin) {
  board.write("bulletin.txt", bulletin);
  std::ostringstream out;
  std::ostringstream err;
  FixedClock clock(kStamp, kCalendarTime);
  platform::SystemBoard files{BoardDir(board.path())};
  RunContext context{out, err, clock, files};
  int status = run_orbnote({board.path("bulletin.txt")}, context);
  return {status, out.str(), err.str()};
}

TEST(RunTest, RoadOfOneSourceFile) {
  ScratchDir board;
  const std::string old_record = satel_record("BIRD-1", 13001, 145.5);
  const std::string other_record = satel_record("OTHER", 13002, 29.5);
  board.write("SATEL.DAT", old_record + other_record);
  board.write("SATEL.BAK", "previous backup");
  RunResult run = run_board(board,
                            "Weekly satellite news\n"
                            "13001: BIRD-1 overview\n"
                            ":     Second text line\n"
                            "Beacon frequency:\n"
                            "13001: BIRD-1 B145.870\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, std::string(kTitle) + kStampLine +
                         "Updating document file '13001.SAT'\n"
                         "Updating SATEL.DAT data base:\n"
                         "BIRD-1             Object:  13001     Beacon frequency: 145.870\n"
                         "5 lines processed\n");

  SatelRecord changed;
  std::copy(old_record.begin(), old_record.end(), changed.bytes().begin());
  changed.set_beacon_frequency(145.87);
  changed.set_update_time(static_cast<int32_t>(kCalendarTime));
  const std::string new_database =
      std::string(changed.bytes().begin(), changed.bytes().end()) + other_record;
  std::map<std::string, std::string> expected = {
      {"13001.SAT", std::string(kDocumentStamp) + " BIRD-1 overview\r\nSecond text line\r\n"},
      {"SATEL.DAT", new_database},
      {"SATEL.BAK", old_record + other_record},
      {"bulletin.txt", *board.read("bulletin.txt")},
  };
  EXPECT_EQ(board.files(), expected);
}

// Document bytes: each case is a bulletin and the documents it leaves on an
// empty board (no beacons, so the database is never looked at).
// `count` continuation lines of 94 characters after their prefix, and what
// a document gets of them.
std::string long_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += ":     " + std::string(90, 'y') + std::to_string(1000 + i) + "\n";
  return text;
}
std::string long_tails(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(90, 'y') + std::to_string(1000 + i) + "\r\n";
  return text;
}

TEST(RunTest, DocumentBytes) {
  const std::string stamp = kDocumentStamp;
  struct Case {
    const char* description;
    std::string bulletin;
    std::map<std::string, std::string> documents;
  } cases[] = {
      {"worked example",
       "13001: BIRD-1 overview\n:     Launched last year\n\n:     Two transponders\n",
       {{"13001.SAT", stamp + " BIRD-1 overview\r\nLaunched last year\r\nTwo transponders\r\n"}}},
      {"carriage returns dropped, CR LF written",
       "13001: A\r\r\n:  \r   B\r\n",
       {{"13001.SAT", stamp + " A\r\nB\r\n"}}},
      {"object line alone gives an empty line", "13001:\n", {{"13001.SAT", stamp + "\r\n"}}},
      {"six-character continuation adds CR LF only",
       "13001: T\n:     \n",
       {{"13001.SAT", stamp + " T\r\n\r\n"}}},
      {"ten spaces add four", "13001: T\n          \n", {{"13001.SAT", stamp + " T\r\n    \r\n"}}},
      {"leading zeros dropped from the name", "07004: T\n", {{"7004.SAT", stamp + " T\r\n"}}},
      {"same object twice",
       "13001: one\nfree text\n13001: two\n",
       {{"13001.SAT", stamp + " one\r\n" + stamp + " two\r\n"}}},
      {"other line ends the block",
       "13001: T\nfree\n:     not copied\n",
       {{"13001.SAT", stamp + " T\r\n"}}},
      {"invalid object ends the block",
       "13001: T\n00000: x\n:     not copied\n",
       {{"13001.SAT", stamp + " T\r\n"}}},
      {"copying resumes after a beacon section and a blank line",
       "13001: T\nBeacon frequency:\n21002: X\n\n:     resumed\n",
       {{"13001.SAT", stamp + " T\r\nresumed\r\n"}}},
      {"beacon section that ends on an invalid object",
       "13001: T\nBeacon frequency:\n00000:\n:     not copied\n21002: U\n",
       {{"13001.SAT", stamp + " T\r\n"}, {"21002.SAT", stamp + " U\r\n"}}},
      {"continuation before any object", ":     orphan\n\n", {}},
      {"last line without a line feed",
       "13001: T\n:     last",
       {{"13001.SAT", stamp + " T\r\nlast"}}},
      {"Ctrl-Z ends the input",
       "13001: T\n:     kept\x1a:     lost\n21002: lost\n",
       {{"13001.SAT", stamp + " T\r\nkept"}}},
      {"NUL bytes are copied",
       std::string("13001: a\0b\n", 11),
       {{"13001.SAT", stamp + std::string(" a\0b\r\n", 6)}}},
      {"a 200-character line: its second piece is an other line",
       "13001: T\n:" + std::string(199, 'x') + "\n",
       {{"13001.SAT", stamp + " T\r\n" + std::string(155, 'x')}}},
      // Its bytes go out in pieces that end at each multiple of 4,096 of the
      // document; a piece can come from two reads of the bytes kept.
      {"a block longer than the bytes kept in memory, after one of another document",
       "21002: U\n13001: T\n" + long_lines(3000),
       {{"21002.SAT", stamp + " U\r\n"}, {"13001.SAT", stamp + " T\r\n" + long_tails(3000)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ScratchDir board;
    RunResult run = run_board(board, c.bulletin);
    EXPECT_EQ(run.status, 0);
    std::map<std::string, std::string> files = board.files();
    files.erase("bulletin.txt");
    EXPECT_EQ(files, c.documents);
  }
}

// The 200-character line: 161 characters, then 39 and the line feed; the
// second piece (no colon) is an other line and ends the block.
TEST(RunTest, LongLineCountsTwice) {
  ScratchDir board;
  RunResult run = run_board(board, std::string(200, 'x') + "\nsecond\nthird");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kTitle) + kStampLine + "4 lines processed\n");
}

// An existing document keeps every byte, except one Ctrl-Z that ends it: a
// DOS text reader stops there and would never see the new block.
TEST(RunTest, ExistingDocumentKeepsItsContentButATrailingCtrlZ) {
  const std::string block = std::string(kDocumentStamp) + " new\r\n";
  const struct {
    std::string before;
    std::string kept;
  } cases[] = {
      {"old text\r\n", "old text\r\n"},
      {"old text\r\n\x1a", "old text\r\n"},
      {"old text\r\n\x1a\x1a", "old text\r\n\x1a"},
      {"old\x1a text\r\n", "old\x1a text\r\n"},
      {"\x1a", ""},
      {"old text", "old text"},
  };
  for (const auto& c : cases) {
    ScratchDir board;
    board.write("13001.SAT", c.before);
    // The second block of the run follows the first: the Ctrl-Z rule is
    // for what the document held before the run.
    RunResult run = run_board(board, "13001: new\n13001: new\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(*board.read("13001.SAT"), c.kept + block + block)
        << ::testing::PrintToString(c.before);
  }
}

// A run on a read-only board prints what a real run prints, asks for the
// same changes and leaves every byte of the board as it was.
TEST(RunTest, ReadOnlyBoardChangesNothing) {
  const std::string bulletin =
      "13001: BIRD-1 overview\n"
      "21002: BIRD-2\n"
      "Beacon frequency:\n"
      "13001: BIRD-1 B145.870\n";
  auto fill = [](const ScratchDir& board) {
    board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
    board.write("13001.SAT", "old text\r\n\x1a");
  };
  ScratchDir real;
  fill(real);
  RunResult expected = run_board(real, bulletin);

  ScratchDir looked_at;
  fill(looked_at);
  looked_at.write("bulletin.txt", bulletin);
  const std::map<std::string, std::string> before = looked_at.files();
  std::ostringstream out, err;
  FixedClock clock(kStamp, kCalendarTime);
  platform::ReadOnlyBoard files{BoardDir(looked_at.path())};
  RunContext context{out, err, clock, files};
  EXPECT_EQ(run_orbnote({looked_at.path("bulletin.txt")}, context), expected.status);
  EXPECT_EQ(out.str(), expected.out);
  EXPECT_EQ(err.str(), expected.err);
  EXPECT_EQ(looked_at.files(), before);
  EXPECT_EQ(files.changes(), (std::vector<std::string>{
                                 "truncate 13001.SAT 10", "create 21002.SAT", "create SATEL.$$$",
                                 "identity SATEL.DAT SATEL.$$$", "link SATEL.DAT SATEL.BK$",
                                 "replace SATEL.BK$ SATEL.BAK", "replace SATEL.$$$ SATEL.DAT"}));
}

RunResult run_recorded(const ScratchDir& board, const std::string& bulletin,
                       RecordingBoard& files) {
  board.write("bulletin.txt", bulletin);
  std::ostringstream out, err;
  FixedClock clock(kStamp, kCalendarTime);
  RunContext context{out, err, clock, files};
  const int status = run_orbnote({board.path("bulletin.txt")}, context);
  return {status, out.str(), err.str()};
}

// The journal is synced before the first block; before the new database
// takes its name the documents written go to the disk together, each once,
// then the journal and the directory with the new documents' names, then
// the new database; the same whether or not the file system has a sync of its own, which a few
// documents do not need.
TEST(RunTest, TheDocumentsWrittenAreSyncedTogetherEachOnce) {
  const std::string bulletin =
      "13001: BIRD-1\n21002: BIRD-2\n13001: again\nBeacon frequency:\n13001: BIRD-1 B145.870\n";
  for (bool whole_file_system : {false, true}) {
    SCOPED_TRACE(whole_file_system);
    ScratchDir board;
    board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
    platform::SystemBoard system{BoardDir(board.path())};
    if (whole_file_system && !has_file_system_sync(system)) continue;
    RecordingBoard files(&system, whole_file_system);
    RunResult run = run_recorded(board, bulletin, files);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files.calls,
              (std::vector<std::string>{
                  "sync ORBNOTE.JNL", "sync the directory", "sync together 13001.SAT 21002.SAT",
                  "sync ORBNOTE.JNL", "sync the directory", "sync SATEL.$$$",
                  "replace SATEL.BK$ SATEL.BAK", "replace SATEL.$$$ SATEL.DAT",
                  "sync the directory", "delete journal"}));
    EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
  }
}

// A run that finishes a stopped one puts the stopped run's blocks on the
// disk, with their names, before its own first record says they are filed.
TEST(RunTest, StoppedRunsBlocksAreSyncedBeforeTheRunsFirstRecord) {
  const std::string bulletin = "13001: BIRD-1\n21002: BIRD-2\n";
  ScratchDir clean;
  platform::SystemBoard clean_system{BoardDir(clean.path())};
  RecordingBoard clean_files(&clean_system, false);
  ASSERT_EQ(run_recorded(clean, bulletin, clean_files).status, 0);
  const std::string block = clean.read("13001.SAT").value_or("");
  ScratchDir board;
  board.write("bulletin.txt", bulletin);
  board.write("13001.SAT", block);
  // The stopped run filed the first block whole.
  JournalRun run;
  ASSERT_TRUE(platform::path_facts(board.path(), &run.board).ok());
  ASSERT_TRUE(platform::path_facts(board.path("bulletin.txt"), &run.bulletin).ok());
  run.bulletin_name = board.path("bulletin.txt");
  run.stamp = kStamp;
  JournalBatch batch;
  batch.next_place = {2, 0};
  batch.documents.push_back(JournalDocument{13001, false, true, {}, 0, false});
  uint64_t end = 0;
  journal_testing::add_block(&batch, {1, 0}, 0, block, &end);
  batch.bulletin_read = bulletin.size();
  batch.bulletin_crc = journal_testing::crc_of(bulletin);
  std::string journal;
  encode_journal_run(run, &journal);
  encode_journal_batch(batch, &journal);
  board.write("ORBNOTE.JNL", journal);
  std::ostringstream out, err;
  // A day later: the run finishes the stopped one under its stamp, on the
  // console as in the documents.
  constexpr RunStamp kLater{1995, 3, 16, 10, 6, 8};
  FixedClock clock(kLater, kCalendarTime);
  platform::SystemBoard system{BoardDir(board.path())};
  RecordingBoard files(&system, false);
  RunContext context{out, err, clock, files};
  EXPECT_EQ(run_orbnote({board.path("bulletin.txt")}, context), 0) << err.str();
  EXPECT_EQ(files.calls,
            (std::vector<std::string>{"sync together 13001.SAT", "sync the directory",
                                      "sync ORBNOTE.JNL", "sync together 21002.SAT",
                                      "sync ORBNOTE.JNL", "sync the directory", "delete journal"}));
  EXPECT_EQ(board.read("13001.SAT"), block);
  EXPECT_EQ(board.read("21002.SAT"), clean.read("21002.SAT"));
  EXPECT_NE(out.str().find(format_run_stamp(kStamp)), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find(format_run_stamp(kLater)), std::string::npos) << out.str();
}

// A console that takes nothing, as a full disk or a closed pipe does.
class FailingConsole final : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = ENOSPC;
    return 0;
  }
};

// The board's files never depend on the console: the run does all its file
// work, then reports the lost console and that a rerun must not follow.
TEST(RunTest, FailingConsoleIsReportedAfterTheFileWork) {
  const std::string bulletin = "13001: BIRD-1\nBeacon frequency:\n13001: X145.87\n";
  ScratchDir expected;
  expected.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  ASSERT_EQ(run_board(expected, bulletin).status, 0);

  ScratchDir board;
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  board.write("bulletin.txt", bulletin);
  FailingConsole console;
  std::ostream out(&console);
  std::ostringstream err;
  FixedClock clock(kStamp, kCalendarTime);
  platform::SystemBoard files{BoardDir(board.path())};
  RunContext context{out, err, clock, files};
  EXPECT_EQ(run_orbnote({board.path("bulletin.txt")}, context), 1);
  EXPECT_EQ(err.str(), "orbnote: cannot write standard output: " + std::string(strerror(ENOSPC)) +
                           "; the documents and the database are complete: do not run the "
                           "bulletin again\n");
  EXPECT_EQ(board.files(), expected.files());
}

TEST(RunTest, UsageAndMissingSource) {
  ScratchDir board;
  FixedClock clock(kStamp, kCalendarTime);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    std::ostringstream out, err;
    platform::SystemBoard files{BoardDir(board.path())};
    RunContext context{out, err, clock, files};
    EXPECT_EQ(run_orbnote(args, context), 1);
    EXPECT_EQ(out.str(), std::string(kTitle) + "\nUsage: ORBNOTE file_name (see doc file)\n");
    EXPECT_EQ(err.str(), "");
  }
  std::ostringstream out, err;
  platform::SystemBoard files{BoardDir(board.path())};
  RunContext context{out, err, clock, files};
  const std::string missing = board.path("no such bulletin.txt");
  EXPECT_EQ(run_orbnote({missing}, context), 1);
  EXPECT_EQ(out.str(), std::string(kTitle) + kStampLine + "\nFile '" + missing + "' not found\n");
  EXPECT_TRUE(board.files().empty());
}

TEST(RunTest, BeaconsWithoutDatabase) {
  ScratchDir board;
  RunResult run = run_board(board, "Frequence balise:\n13001: X145.87\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kTitle) + kStampLine + "SATEL.DAT file not found\n" +
                         "2 lines processed\n");
  // SATEL.$$$ is the run's own only once SATEL.DAT is open: nothing made.
  EXPECT_FALSE(board.exists("SATEL.$$$"));
  EXPECT_FALSE(board.exists("SATEL.DAT"));
  EXPECT_FALSE(board.exists("SATEL.BAK"));
}

TEST(RunTest, BeaconsThatAllGiveZeroLeaveTheDatabaseAlone) {
  ScratchDir board;
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 1.0));
  RunResult run =
      run_board(board, "Beacon frequency:\n13001: BIRD-1 mode JA\n13001:\n13001: Xabc\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kTitle) + kStampLine + "4 lines processed\n");
  EXPECT_FALSE(board.exists("SATEL.$$$"));
  EXPECT_FALSE(board.exists("SATEL.BAK"));
}

TEST(RunTest, DocumentThatCannotBeCreated) {
  ScratchDir board;
  board.make_dir("21002.SAT");
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 1.0));
  RunResult run = run_board(board,
                            "Beacon frequency:\n13001: X145.87\n\n"
                            "13001: first\n21002: second\n:     more\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string(kTitle) + kStampLine +
                         "Updating document file '13001.SAT'\n"
                         "Updating document file '21002.SAT'\n"
                         "Error: impossible to create document file '21002.SAT'\n"
                         "on line 5\n");
  // One line naming the file, with the same reason on every system.
  EXPECT_EQ(run.err, "orbnote: cannot open " + BoardDir(board.path()).path("21002.SAT") +
                         ": not a regular file\n");
  // The document written before stays; the database is untouched.
  EXPECT_EQ(board.read("13001.SAT"), std::string(kDocumentStamp) + " first\r\n");
  EXPECT_FALSE(board.exists("SATEL.$$$"));
  EXPECT_EQ(board.read("SATEL.DAT"), satel_record("BIRD-1", 13001, 1.0));
}

}  // namespace
}  // namespace orbnote
