// orbnote-db and a journal that a stopped run left: check reports it, and
// preview says what the run would cut away first; neither changes a byte.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/run_stamp.h"
#include "documents/journal.h"
#include "driver/db_command.h"
#include "platform/file.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::satel_record;
using testing::ScratchDir;

// A journal of a run of "s.txt" on `board`, stopped in a block of
// `document` that had `before` bytes.
std::string journal(const ScratchDir& board, const std::string& document, uint64_t before) {
  // Another bulletin than b.txt: other bytes.
  board.write("s.txt", "13001: BIRD-A\n");
  JournalRun run;
  EXPECT_TRUE(platform::path_facts(board.path(), &run.board).ok());
  EXPECT_TRUE(platform::path_facts(board.path("s.txt"), &run.bulletin).ok());
  run.bulletin_name = "s.txt";
  run.stamp = RunStamp{1995, 3, 15, 9, 5, 7};
  JournalBatch batch;
  batch.documents.emplace_back();
  batch.documents[0].number = std::stoi(document);
  platform::FileFacts facts;
  EXPECT_TRUE(platform::path_facts(board.path(document), &facts).ok());
  batch.documents[0].file = facts;
  batch.documents[0].length_before = before;
  // A block of 11 bytes, whose bytes never reached the disk: the document
  // holds zeros there.
  const std::string block = "\r\n3/15/1995";
  const uint32_t crc = crc32_ieee(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  batch.blocks.push_back(JournalBlock{{1, 0}, block.size(), 0});
  batch.piece_crcs.push_back(crc);
  batch.next_place = {2, 0};
  const std::string bulletin = "13001: BIRD-A\n";
  batch.bulletin_read = bulletin.size();
  batch.bulletin_crc =
      crc32_ieee(reinterpret_cast<const uint8_t*>(bulletin.data()), bulletin.size());
  std::string text;
  encode_journal_run(run, &text);
  encode_journal_batch(batch, &text);
  return text;
}

struct DbRun {
  int status;
  std::string out;
};

DbRun run_db(const ScratchDir& board, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", board.path()});
  std::ostringstream out, err;
  FixedClock clock(RunStamp{2026, 12, 23, 7, 6, 40}, 1798095600);
  DbContext context{out, err, clock};
  const int status = run_orbnote_db(args, context);
  return {status, out.str()};
}

// The journal comes from `make`, once the rest of the board is there.
void set_up(const ScratchDir& board, const std::function<std::string(const ScratchDir&)>& make) {
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  board.write("SATEL.BAK", satel_record("BIRD-1", 13001, 145.5));
  board.write("13001.SAT", "old text\r\n" + std::string(11, '\0'));
  board.write("b.txt", "13001: BIRD-1\n");
  board.write("ORBNOTE.JNL", make(board));
}

TEST(DbJournalTest, CheckReportsAJournalLeftBehind) {
  const std::string finish = "; a run of s.txt unchanged first files what it did not\n";
  struct Case {
    const char* what;
    std::function<std::string(const ScratchDir&)> journal;
    std::string line;
  } cases[] = {
      {"part of a block", [](const ScratchDir& b) { return journal(b, "13001.SAT", 10); },
       "ORBNOTE.JNL: left by a stopped run; the next run repairs it: 13001.SAT: would remove 11 "
       "bytes of a block that a stopped run left" +
           finish},
      {"damaged",
       [](const ScratchDir& b) { return "OJN3" + journal(b, "13001.SAT", 10).substr(4); },
       "ORBNOTE.JNL: left by a stopped run; the next run deletes it, touching no document: it "
       "is not a journal of this program\n"},
      {"the block never began", [](const ScratchDir& b) { return journal(b, "13001.SAT", 21); },
       "ORBNOTE.JNL: left by a stopped run; the next run deletes it: its blocks are whole or "
       "never began" +
           finish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    set_up(board, c.journal);
    const std::map<std::string, std::string> before = board.files();
    DbRun check = run_db(board, {"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, c.line);
    EXPECT_EQ(board.files(), before);
  }
}

// A journal that is no file is a finding among the others, not a failure
// that hides them.
TEST(DbJournalTest, CheckReportsAJournalOfTheWrongType) {
  ScratchDir board;
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  board.write("SATEL.$$$", "");
  board.make_dir("ORBNOTE.JNL");
  DbRun check = run_db(board, {"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("SATEL.$$$: left over"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("ORBNOTE.JNL: cannot open"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("not a regular file: the next run stops there until it is removed\n"),
            std::string::npos)
      << check.out;
}

TEST(DbJournalTest, PreviewSaysWhatTheRunCutsAwayFirst) {
  ScratchDir board;
  set_up(board, [](const ScratchDir& b) { return journal(b, "13001.SAT", 10); });
  const std::map<std::string, std::string> before = board.files();
  DbRun preview = run_db(board, {"preview", "b.txt"});
  EXPECT_EQ(preview.status, 0);
  const std::string documents =
      "Documents:\n"
      "  13001.SAT: would remove 11 bytes of a block that a stopped run left, first\n"
      "  13001.SAT (existing): object 13001, line 1, 1 line, ";
  EXPECT_EQ(preview.out.substr(0, documents.size()), documents) << preview.out;
  // Its warnings speak of the repair as what the run would do.
  EXPECT_NE(preview.out.find("  orbnote: 13001.SAT: would remove 11 bytes of a block that a "
                             "stopped run left\n"),
            std::string::npos)
      << preview.out;
  EXPECT_EQ(preview.out.find("removed"), std::string::npos) << preview.out;
  EXPECT_EQ(board.files(), before);

  // The same bulletin: the run would finish the stopped one.
  DbRun same = run_db(board, {"preview", "s.txt"});
  EXPECT_NE(same.out.find("  orbnote: s.txt: a run that stopped filed none of its blocks; would "
                          "file from line 1\n"),
            std::string::npos)
      << same.out;
  EXPECT_EQ(board.files(), before);
}

}  // namespace
}  // namespace orbnote
