// Runs of the built binary killed (SIGKILL, which no process can hold) at
// every call that writes, by strace's fault injection, and signalled at
// moments no trace chooses: each document is its old bytes and then whole
// blocks once the next run has repaired what the journal names.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "database/satel_record.h"
#include "driver/stopped_runs_support.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using namespace stopped_runs;  // NOLINT
using testing::ChildResult;
using testing::satel_record;

// After SIGKILL at any write: a run of another bulletin leaves whole blocks
// only; the same bulletin run again instead finishes the killed run, every
// block once.
TEST(StoppedRunsBinaryTest, KilledAtEveryWriteLeavesWholeBlocksAfterTheNextRun) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  const std::map<std::string, Blocks> blocks = clean_blocks();
  EXPECT_GT(blocks.at("13001.SAT").blocks[0].size(), 250000u);
  const std::string console = clean_console();
  const std::vector<Call> calls = writing_calls();
  ASSERT_GT(calls.size(), 12u);
  stop_at_each(
      calls, "SIGKILL", [&](const Call& call, const ScratchDir& board, const ChildResult& killed) {
        EXPECT_EQ(killed.signal, SIGKILL);
        // A run with nothing to file repairs what the killed run left.
        expect_repair_keeps_whole_blocks(board, blocks);

        ChildResult rerun = run_board(board, "b.txt");
        EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
        for (const auto& [name, b] : blocks) {
          EXPECT_TRUE(b.whole_blocks_then_run(document(board, name))) << name;
        }
        EXPECT_EQ(stored_frequency(board), 145.87);

        ScratchDir same;
        EXPECT_EQ(stopped_run(same, call, "SIGKILL").signal, SIGKILL);
        // Killed once its work was done (a sanitizer's runtime writes at the
        // exit): nothing is left to finish.
        if (call.after_work) {
          expect_one_run(same, blocks);
          return;
        }
        // Killed in the rotation: every block was filed, the journal says so.
        const bool rotating = call.name == "link" || call.name == "rename";
        expect_rerun_finishes(
            same, blocks, console,
            rotating ? "orbnote: b.txt: every block was filed by a run that stopped\n" : "");
      });
}

// Signals at moments no trace chooses: a bounded, seeded stress. Whatever
// the moment (a block's writes, the reading between blocks, the update),
// the documents hold whole blocks once the next run has repaired them.
TEST(StoppedRunsBinaryTest, SignalsAtRandomMomentsLeaveWholeBlocks) {
  std::string text;
  for (int block = 0; block < 150; ++block) {
    text += std::to_string(block % 2 == 0 ? 13001 : 21002) + ": BIRD block " +
            std::to_string(block) + "\n";
    for (int i = 0; i < 1200; ++i)
      text += ":     " + std::string(60, static_cast<char>('a' + block % 26)) + "\n";
  }
  text += "Beacon frequency:\n13001: BIRD-1 B145.870\n";
  const std::map<std::string, Blocks> blocks = clean_blocks(text);
  std::mt19937 random(20261224);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int trial = 0; trial < 24; ++trial) {
    const int signal = trial % 2 == 0 ? SIGKILL : SIGTERM;
    const int delay = delay_us(random);
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay) + " us");
    ScratchDir board;
    set_up_board(board, text);
    testing::RunningChild child = testing::start_child(ORBNOTE_BINARY, {"b.txt"}, board.path());
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    child.kill(signal);
    std::vector<testing::RunningChild> children;
    children.push_back(std::move(child));
    const ChildResult stopped = testing::wait_children(children)[0];
    EXPECT_TRUE(stopped.signal == signal || stopped.exit_status == 0) << stopped.err;

    // A signal that came once the run's work was done (its journal gone)
    // leaves nothing to finish.
    if (stopped.exit_status == 0 ||
        (!board.exists("ORBNOTE.JNL") && stored_frequency(board) == 145.87)) {
      expect_one_run(board, blocks);
      continue;
    }
    if (trial % 4 < 2) {
      // The same bulletin again: every block once, one stamp on them all.
      ChildResult rerun = run_board(board, "b.txt");
      EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
      for (const auto& [name, b] : blocks) {
        EXPECT_EQ(document(board, name), b.base + b.first(b.blocks.size())) << name;
        EXPECT_EQ(stamps_after(board.read(name).value_or(""), b.base.size()).size(), 1u);
      }
      EXPECT_EQ(stored_frequency(board), 145.87);
      EXPECT_EQ(board.read("SATEL.BAK"), satel_record("BIRD-1", 13001, 145.5));
      EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
      continue;
    }
    expect_repair_keeps_whole_blocks(board, blocks);
    const double frequency = stored_frequency(board);
    EXPECT_TRUE(frequency == 145.5 || frequency == 145.87) << frequency;
  }
}

}  // namespace
}  // namespace orbnote
