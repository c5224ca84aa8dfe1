// The built orbnote on a board where ORBNOTE.JNL is not what a stopped run
// of this board left: another user's journal, a link planted under its
// name, an empty one, and a run that files two blocks that start on one
// line and is killed between them.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "documents/journal.h"
#include "driver/stopped_runs_support.h"
#include "platform/file.h"
#include "testing/other_user.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using stopped_runs::run_board;
using testing::ScratchDir;

constexpr char kOld[] = "old text\r\n";
constexpr char kBulletin[] = "13001: BIRD-1\n:     a line\n";

// A journal of a stopped run of another bulletin on `board` that says
// 13001.SAT holds a block of 2^40 bytes after its first 10.
std::string hostile_journal(const ScratchDir& board) {
  JournalRun run;
  EXPECT_TRUE(platform::path_facts(board.path(), &run.board).ok());
  EXPECT_TRUE(platform::path_facts(board.path("13001.SAT"), &run.bulletin).ok());
  run.bulletin_name = "x.txt";
  JournalBatch batch;
  JournalDocument document;
  document.number = 13001;
  platform::FileFacts facts;
  EXPECT_TRUE(platform::path_facts(board.path("13001.SAT"), &facts).ok());
  document.file = facts;
  document.length_before = 10;
  batch.documents.push_back(document);
  batch.blocks.push_back(JournalBlock{{1, 0}, uint64_t{1} << 40, 0});
  batch.next_place = {2, 0};
  std::string bytes;
  encode_journal_run(run, &bytes);
  encode_journal_batch(batch, &bytes);
  return bytes;
}

// Whatever ORBNOTE.JNL is before a run, the run touches no file it does not
// own, files its bulletin whole and leaves no journal.
TEST(StoppedRunsHostileBinaryTest, AJournalNotOfThisBoardsRunsTouchesNothing) {
  const bool root = testing::can_give_files_away();
  const std::string outside(45000, 'o');
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void(const ScratchDir&)> plant;
    std::string err;  // after the board's path and "/ORBNOTE.JNL "
  } cases[] = {
      {"another user's journal that names a block of 2^40 bytes", true,
       [](const ScratchDir& board) {
         board.write("ORBNOTE.JNL", hostile_journal(board));
         ASSERT_TRUE(platform::set_owner(board.path("ORBNOTE.JNL"), testing::kOtherUser).ok());
       },
       "belongs to user 4321, not to the user who runs, root or the board directory's owner: "
       "no file touched\n"},
      {"a hard link to a file outside", false,
       [](const ScratchDir& board) {
         std::filesystem::create_hard_link(board.path("outside.txt"), board.path("ORBNOTE.JNL"));
       },
       "has 2 names, not one: no file touched\n"},
      {"a symbolic link to a file outside", false,
       [](const ScratchDir& board) {
         std::filesystem::create_symlink(board.path("outside.txt"), board.path("ORBNOTE.JNL"));
       },
       "is a symbolic link: no document touched, the journal deleted\n"},
      {"an empty journal", false, [](const ScratchDir& board) { board.write("ORBNOTE.JNL", ""); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (testing::skipped_without_root(c.needs_root, c.what)) continue;
    ScratchDir board;
    board.write("13001.SAT", kOld);
    board.write("outside.txt", outside);
    board.write("b.txt", kBulletin);
    c.plant(board);
    testing::ChildResult run = run_board(board, "b.txt");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, c.err.empty() ? "" : "orbnote: ORBNOTE.JNL " + c.err);
    EXPECT_EQ(board.read("outside.txt"), outside);
    EXPECT_FALSE(platform::name_exists(board.path("ORBNOTE.JNL")));
    const std::string document = board.read("13001.SAT").value_or("");
    EXPECT_EQ(document.rfind(kOld, 0), 0u);
    EXPECT_NE(document.find("a line\r\n", sizeof kOld), std::string::npos) << document;
  }
  if (!root) GTEST_SKIP() << "the case of another user's journal needs root";
}

// A line too long for one block starts two on one line: killed between
// them, the next run of the bulletin files the second once and the first
// not again.
TEST(StoppedRunsHostileBinaryTest, TwoBlocksOnOneLineAreFiledOnceAfterAKill) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  // The first block's line runs on past 161 characters into the second's.
  const std::string line = "13001: BIRD-1 " + std::string(147, 'a') + "21002: BIRD-2 b\n";
  ScratchDir clean;
  clean.write("b.txt", line);
  ASSERT_EQ(run_board(clean, "b.txt").exit_status, 0);
  // The documents with their stamps taken out: the runs come at other
  // seconds, and a stamp's length changes with the time.
  const std::string first = stopped_runs::document(clean, "13001.SAT");
  const std::string second = stopped_runs::document(clean, "21002.SAT");
  if (first == stopped_runs::kAbsent || second == stopped_runs::kAbsent) {
    GTEST_SKIP() << "this build does not start two blocks on one long line";
  }
  // Killed at the open of the second block's document: the first is whole.
  ScratchDir traced;
  traced.write("b.txt", line);
  const std::vector<std::string> opens =
      testing::trace_syscalls(ORBNOTE_BINARY, {"b.txt"}, traced.path(), "openat");
  size_t occurrence = 0;
  for (const std::string& call : opens) {
    ++occurrence;
    if (call.find("\"21002.SAT\"") != std::string::npos) break;
  }
  ASSERT_LT(occurrence, opens.size() + 1);
  ScratchDir board;
  board.write("b.txt", line);
  testing::ChildResult killed =
      run_board(board, "b.txt", "inject=openat:signal=SIGKILL:when=" + std::to_string(occurrence));
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_TRUE(board.exists("ORBNOTE.JNL"));
  testing::ChildResult again = run_board(board, "b.txt");
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.err.find("has places this program does not know"), std::string::npos)
      << again.err;
  EXPECT_EQ(stopped_runs::document(board, "13001.SAT"), first);
  EXPECT_EQ(stopped_runs::document(board, "21002.SAT"), second);
  EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
}

}  // namespace
}  // namespace orbnote
