// Runs of the built binary that stop on an error (strace's fault injection
// of a failing sync, journal write or full disk, a document that cannot be
// created): the database stays as it was and the same bulletin run again
// finishes the run, every block once.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/stopped_runs_support.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using namespace stopped_runs;  // NOLINT
using testing::ChildResult;

// A run that stops on an error (a sync, the journal, a full disk, a
// document that cannot be created) keeps the database as it was and leaves
// whole blocks; the same bulletin run again then finishes it, every block once.
TEST(StoppedRunsBinaryTest, ErrorStopThenRerunFinishesTheRun) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  struct Case {
    std::string inject;
    const char* reason;
  } cases[] = {
      {"inject=fdatasync:error=EIO", "orbnote: cannot sync 13001.SAT: Input/output error\n"},
      {"inject=fsync:error=EIO", "orbnote: cannot sync ORBNOTE.JNL: Input/output error\n"},
      {at_journal_write("error=ENOSPC"),
       "orbnote: cannot write ORBNOTE.JNL: No space left on device\n"},
      {at_journal_write("error=ENOSPC", 2),
       "orbnote: cannot write ORBNOTE.JNL: No space left on device\n"},
      {at_document_write("error=ENOSPC"),
       "orbnote: cannot write 13001.SAT: No space left on device\n"},
  };
  const std::map<std::string, Blocks> blocks = clean_blocks();
  const std::string console = clean_console();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject);
    ScratchDir board;
    set_up_board(board);
    ChildResult run = run_board(board, "b.txt", c.inject);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, c.reason);
    EXPECT_EQ(stored_frequency(board), 145.5);
    for (const auto& [name, b] : blocks) {
      EXPECT_TRUE(b.whole_blocks(document(board, name))) << name;
    }
    expect_rerun_finishes(board, blocks, console);
  }

  // A read error on the bulletin in the middle of a block: the part block
  // goes at once (the whole blocks before it are filed), and the rerun
  // files it whole.
  const std::string small_first = "21002: BIRD-2\n:     before the long one\n" + bulletin();
  for (const std::string& text : {bulletin(), small_first}) {
    const bool first = text == bulletin();
    SCOPED_TRACE(first ? "in the first block" : "after a whole block");
    ScratchDir traced;
    set_up_board(traced, text);
    int reads = 0;
    int bulletin_reads = 0;
    std::string bulletin_fd;
    std::string inject;
    for (const std::string& line :
         testing::trace_syscalls(ORBNOTE_BINARY, {"b.txt"}, traced.path(), "openat,read")) {
      if (line.find("\"b.txt\"") != std::string::npos) {
        bulletin_fd = line.substr(line.rfind(" = ") + 3);
      } else if (testing::syscall_name(line) == "read") {
        ++reads;
        if (!bulletin_fd.empty() && line.rfind("read(" + bulletin_fd + ",", 0) == 0 &&
            ++bulletin_reads == 2 && inject.empty()) {
          inject = "inject=read:error=EIO:when=" + std::to_string(reads);
        }
      }
    }
    ASSERT_FALSE(inject.empty());
    SCOPED_TRACE(inject);
    ScratchDir board;
    set_up_board(board, text);
    ChildResult run = run_board(board, "b.txt", inject);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "orbnote: cannot read b.txt: Input/output error\n");
    EXPECT_EQ(board.read("13001.SAT"), kOldDocument);
    if (first) {
      expect_rerun_finishes(board, blocks, console);
      continue;
    }
    const std::map<std::string, Blocks> small_blocks = clean_blocks(text);
    EXPECT_TRUE(small_blocks.at("21002.SAT").whole_blocks(document(board, "21002.SAT")));
    ChildResult rerun = run_board(board, "b.txt");
    EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
    EXPECT_EQ(rerun.err,
              "orbnote: b.txt: lines 1 to 2 were filed by a run that stopped; filing from line "
              "3\n");
    for (const auto& [name, b] : small_blocks) {
      EXPECT_EQ(document(board, name), b.base + b.first(b.blocks.size())) << name;
    }
    EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
  }

  // A document whose end cannot be cut (its Ctrl-Z before the block, the
  // block back after a failed write): the journal stays, and the rerun's
  // repair finishes the run.
  {
    ScratchDir board;
    set_up_board(board);
    ChildResult run = run_board(board, "b.txt",
                                at_document_write("error=ENOSPC") + ";inject=ftruncate:error=EIO");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "orbnote: cannot cut back 13001.SAT: Input/output error\n");
    EXPECT_TRUE(board.exists("ORBNOTE.JNL"));
    expect_rerun_finishes(board, blocks, console);
  }

  // A document that cannot be created stops the run at its block; once it
  // can, the rerun files from there.
  ScratchDir board;
  set_up_board(board);
  board.make_dir("21002.SAT");
  ChildResult run = run_board(board, "b.txt");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(board.exists("ORBNOTE.JNL"));
  std::filesystem::remove(board.path("21002.SAT"));
  ChildResult rerun = run_board(board, "b.txt");
  EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
  EXPECT_EQ(rerun.err,
            "orbnote: b.txt: lines 1 to 4,501 were filed by a run that stopped; filing from line "
            "4,502\n");
  expect_one_run(board, blocks);
}

}  // namespace
}  // namespace orbnote
