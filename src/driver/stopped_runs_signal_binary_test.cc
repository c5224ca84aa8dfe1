// Runs of the built binary stopped politely (SIGTERM, SIGINT): the run
// waits for the block it is writing, a repair in progress keeps its report,
// and a run waiting for its bulletin ends at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/stopped_runs_support.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using namespace stopped_runs;  // NOLINT
using testing::ChildOptions;
using testing::ChildResult;

// A polite stop waits for the block and for the rotation: the documents
// are whole at once, the journal says so, and the next run cuts nothing
// away.
TEST(StoppedRunsBinaryTest, PoliteStopWaitsForTheBlock) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  const std::map<std::string, Blocks> blocks = clean_blocks();
  const std::string console = clean_console();
  stop_at_each(writing_calls(), "SIGTERM",
               [&](const Call& call, const ScratchDir& board, const ChildResult& stopped) {
                 // While the journal goes, the work is done: nothing is left to stop.
                 const bool work_done =
                     call.line.find("unlink(\"ORBNOTE.JNL\")") != std::string::npos;
                 EXPECT_EQ(stopped.signal, work_done ? 0 : SIGTERM);
                 for (const auto& [name, b] : blocks) {
                   EXPECT_TRUE(b.whole_blocks(document(board, name))) << name;
                 }
                 if (call.name == "link" || call.name == "rename") {
                   EXPECT_EQ(stored_frequency(board), 145.87);  // the rotation went to its end
                 }
                 const ChildResult next = expect_repair_keeps_whole_blocks(board, blocks);
                 EXPECT_EQ(next.err.find("stopped run"), std::string::npos) << next.err;

                 ScratchDir same;
                 const ChildResult again = stopped_run(same, call, "SIGTERM");
                 if (work_done || call.after_work) {
                   EXPECT_EQ(again.signal, work_done ? 0 : SIGTERM);
                   expect_one_run(same, blocks);
                   return;
                 }
                 EXPECT_EQ(again.signal, SIGTERM);
                 expect_rerun_finishes(same, blocks, console);
               });
}

// A polite stop between two blocks, when no block is being written, ends
// the run at once; the journal then says that the last block is whole, so
// the next run keeps every block and says nothing of a stopped run.
TEST(StoppedRunsBinaryTest, PoliteStopBetweenBlocksKeepsTheLastBlock) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  const std::map<std::string, Blocks> blocks = clean_blocks();
  ScratchDir traced;
  set_up_board(traced);
  std::vector<Call> opens;  // the opens of a document after the first block
  int occurrence = 0;
  bool first_document = true;
  for (const std::string& line :
       testing::trace_syscalls(ORBNOTE_BINARY, {"b.txt"}, traced.path(), "openat")) {
    ++occurrence;
    // A document opened for its block (not only looked at).
    if (line.find(".SAT\"") == std::string::npos || line.find("O_APPEND") == std::string::npos) {
      continue;
    }
    if (!first_document) opens.push_back({"openat", occurrence, line});
    first_document = false;
  }
  ASSERT_GE(opens.size(), 2u);
  stop_at_each(opens, "SIGTERM",
               [&](const Call&, const ScratchDir& board, const ChildResult& stopped) {
                 EXPECT_EQ(stopped.signal, SIGTERM);
                 const std::string stopped_13001 = document(board, "13001.SAT");
                 EXPECT_NE(stopped_13001, blocks.at("13001.SAT").before);
                 ChildResult next = run_board(board, "e.txt");
                 EXPECT_EQ(next.exit_status, 0);
                 EXPECT_EQ(next.err.find("stopped run"), std::string::npos) << next.err;
                 EXPECT_EQ(next.err.find("ORBNOTE.JNL"), std::string::npos) << next.err;
                 EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
                 EXPECT_EQ(document(board, "13001.SAT"), stopped_13001);
                 EXPECT_TRUE(blocks.at("13001.SAT").whole_blocks(stopped_13001));
               });
}

// A polite stop while the next run cuts a part block back waits for the cut
// and its report; the journal stays until then, so a run after that one
// finds a whole document and repairs nothing more.
TEST(StoppedRunsBinaryTest, StopDuringTheRepairKeepsItsReport) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  const std::map<std::string, Blocks> blocks = clean_blocks();
  ScratchDir board;
  set_up_board(board);
  // Killed in the first block's writes: a part block and its journal.
  ChildResult killed = run_board(board, "b.txt", at_document_write("signal=SIGKILL", 2));
  EXPECT_EQ(killed.signal, SIGKILL);
  ASSERT_TRUE(board.exists("ORBNOTE.JNL"));
  ChildResult stopped = run_board(board, "e.txt", "inject=ftruncate:signal=SIGTERM:when=1");
  EXPECT_EQ(stopped.signal, SIGTERM);
  EXPECT_NE(stopped.err.find("orbnote: 13001.SAT: removed "), std::string::npos) << stopped.err;
  EXPECT_EQ(board.read("13001.SAT"), kOldDocument);
  ChildResult next = run_board(board, "e.txt");
  EXPECT_EQ(next.exit_status, 0) << next.err;
  EXPECT_EQ(next.err.find("removed"), std::string::npos) << next.err;
  EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
  EXPECT_EQ(board.read("13001.SAT"), kOldDocument);
}

// A stop request ends a run at once even while its bulletin, a FIFO, has
// nothing more to give in the middle of a block: the block is cut back to
// its start, and the process ends by the signal.
TEST(StoppedRunsBinaryTest, StopWhileTheBulletinWaitsEndsTheRunAtOnce) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    ScratchDir board;
    set_up_board(board);
    ASSERT_EQ(::mkfifo(board.path("f.txt").c_str(), 0600), 0);
    ChildOptions options;
    options.timeout_seconds = 20;
    testing::RunningChild child =
        testing::start_child(ORBNOTE_BINARY, {"f.txt"}, board.path(), options);
    const int fifo = ::open(board.path("f.txt").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    // More than the document's buffer: the block's first bytes are out and
    // the stop requests wait for it while the run waits for the FIFO.
    std::string text = "13001: BIRD-1 overview\n";
    while (text.size() < 400000) text += ":     " + std::string(60, 'x') + "\n";
    ASSERT_EQ(::write(fifo, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.kill(signal);
    std::vector<testing::RunningChild> children;
    children.push_back(std::move(child));
    const ChildResult stopped = testing::wait_children(children)[0];
    ::close(fifo);
    EXPECT_FALSE(stopped.timed_out);
    EXPECT_EQ(stopped.signal, signal) << stopped.err;
    EXPECT_EQ(board.read("13001.SAT"), kOldDocument);
  }
}

}  // namespace
}  // namespace orbnote
