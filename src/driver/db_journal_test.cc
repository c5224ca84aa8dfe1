// orbnote-db and a journal that a stopped run left: check reports it, and
// preview says what the run would cut away first; neither changes a byte.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_stamp.h"
#include "documents/journal.h"
#include "driver/db_command.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::satel_record;
using testing::ScratchDir;

std::string journal(const std::string& document, uint64_t before) {
  JournalRecord record;
  record.document = document;
  record.length_before = before;
  uint8_t bytes[kJournalRecordSize];
  encode_journal_record(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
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

void set_up(const ScratchDir& board, const std::string& journal_bytes) {
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  board.write("SATEL.BAK", satel_record("BIRD-1", 13001, 145.5));
  board.write("13001.SAT", "old text\r\n\r\n3/15/1995");
  board.write("ORBNOTE.JNL", journal_bytes);
  board.write("b.txt", "13001: BIRD-1\n");
}

TEST(DbJournalTest, CheckReportsAJournalLeftBehind) {
  struct Case {
    const char* what;
    std::string journal;
    std::string line;
  } cases[] = {
      {"part of a block", journal("13001.SAT", 10),
       "ORBNOTE.JNL: left by a stopped run; the next run repairs it: 13001.SAT: would remove 11 "
       "bytes of a block that a stopped run left\n"},
      {"damaged", journal("13001.SAT", 10).substr(0, 20),
       "ORBNOTE.JNL: left by a stopped run; the next run deletes it, touching no document: it "
       "holds 20 bytes, not one record of 40\n"},
      {"the block never began", journal("13001.SAT", 21),
       "ORBNOTE.JNL: left by a stopped run; the next run deletes it: its block is whole or never "
       "began\n"},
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

TEST(DbJournalTest, PreviewSaysWhatTheRunCutsAwayFirst) {
  ScratchDir board;
  set_up(board, journal("13001.SAT", 10));
  const std::map<std::string, std::string> before = board.files();
  DbRun preview = run_db(board, {"preview", "b.txt"});
  EXPECT_EQ(preview.status, 0);
  const std::string documents =
      "Documents:\n"
      "  13001.SAT: would remove 11 bytes of a block that a stopped run left, first\n"
      "  13001.SAT (existing): object 13001, line 1, 1 line, ";
  EXPECT_EQ(preview.out.substr(0, documents.size()), documents) << preview.out;
  EXPECT_EQ(board.files(), before);
}

}  // namespace
}  // namespace orbnote
