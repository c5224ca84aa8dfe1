// Runs that meet: several orbnote processes started at once in one board
// directory take turns, and a run that waits for another neither loses its
// update nor leaves anything behind when it is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/satel_record.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using testing::ChildResult;
using testing::RunningChild;
using testing::satel_record;
using testing::ScratchDir;
using testing::start_child;
using testing::wait_children;

constexpr char kWaiting[] = "orbnote: waiting for another run or orbnote-db in this directory\n";
// How long the eight runs of a trial may take in turn. Measured beside a
// busy disk (3 GB being written to the same file system, the machine's 15
// cores at a load of 40): one run of these bulletins took 0.06 to 1.84 s,
// since each syncs only what it wrote; eight in turn at most 15 s. A run
// still waiting at the limit says what it waits for (kWaiting).
constexpr int kTimeout = 60;

RunningChild start_orbnote(const std::string& directory, const std::string& bulletin) {
  testing::ChildOptions options;
  options.timeout_seconds = kTimeout;
  return start_child(ORBNOTE_BINARY, {bulletin}, directory, options);
}

ChildResult wait_one(RunningChild child) {
  std::vector<RunningChild> children;
  children.push_back(std::move(child));
  return std::move(wait_children(children).front());
}

// The records of a database, by object number; empty when its size is not
// a whole number of records.
std::map<int32_t, SatelRecord> records(const std::string& database) {
  std::map<int32_t, SatelRecord> by_object;
  if (database.size() % kSatelRecordSize != 0) return by_object;
  for (size_t at = 0; at < database.size(); at += kSatelRecordSize) {
    SatelRecord record;
    std::memcpy(record.bytes().data(), database.data() + at, kSatelRecordSize);
    by_object[record.object_number()] = record;
  }
  return by_object;
}

// The document stamp of a run, from the stamp line of its console.
std::string document_stamp(const std::string& out) {
  const size_t begin = out.find("\n\n") + 1;
  const size_t end = out.find('\n', begin + 1);
  return "\r" + out.substr(begin, end - begin) + "\r\n";
}

// Whether `document` is the blocks of `blocks`, each once, in some order.
bool is_blocks_in_some_order(std::string document, std::vector<std::string> blocks) {
  while (!blocks.empty()) {
    bool found = false;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (document.compare(0, blocks[i].size(), blocks[i]) == 0) {
        document.erase(0, blocks[i].size());
        blocks.erase(blocks.begin() + static_cast<long>(i));
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return document.empty();
}

// Eight runs at once, each with a block for a shared document and for its
// own, and beacons for a shared and for its own record: every run's update
// survives, SATEL.BAK is a whole database one update behind, and each
// document holds whole stamped blocks.
TEST(ConcurrentRunsBinaryTest, EightRunsAtOnceAllSurvive) {
  constexpr int kRuns = 8;
  constexpr int kTrials = 20;
  constexpr int32_t kShared = 10000;
  std::string database = satel_record("SHARED", kShared, 1.0);
  for (int i = 1; i <= kRuns; ++i)
    database += satel_record("OWN-" + std::to_string(i), kShared + i, 1.0);
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ScratchDir board;
    board.write("SATEL.DAT", database);
    board.write("SATEL.BAK", "an old backup");
    for (int i = 1; i <= kRuns; ++i) {
      const std::string n = std::to_string(i);
      board.write("b" + n + ".txt", "10000: shared from run " + n + "\n:     more from run " + n +
                                        "\n1000" + n + ": own of run " + n +
                                        "\nBeacon frequency:\n10000: X10" + n + ".5\n1000" + n +
                                        ": X20" + n + ".5\n");
    }
    std::vector<RunningChild> children;
    for (int i = 1; i <= kRuns; ++i) {
      children.push_back(start_orbnote(board.path(), "b" + std::to_string(i) + ".txt"));
    }
    std::vector<ChildResult> runs = wait_children(children);

    std::vector<std::string> shared_blocks;
    std::set<double> shared_frequencies;
    for (int i = 1; i <= kRuns; ++i) {
      const ChildResult& run = runs[static_cast<size_t>(i - 1)];
      const std::string n = std::to_string(i);
      EXPECT_FALSE(run.timed_out);
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_TRUE(run.err.empty() || run.err == kWaiting) << run.err;
      EXPECT_NE(run.out.find("6 lines processed\n"), std::string::npos) << run.out;
      const std::string stamp = document_stamp(run.out);
      shared_blocks.push_back(stamp + " shared from run " + n + "\r\nmore from run " + n + "\r\n");
      EXPECT_EQ(board.read("1000" + n + ".SAT"), stamp + " own of run " + n + "\r\n");
      shared_frequencies.insert(100 + i + 0.5);
    }
    EXPECT_TRUE(is_blocks_in_some_order(board.read("10000.SAT").value_or(""), shared_blocks))
        << ::testing::PrintToString(board.read("10000.SAT").value_or(""));

    const auto now = records(board.read("SATEL.DAT").value_or(""));
    const auto before = records(board.read("SATEL.BAK").value_or(""));
    ASSERT_EQ(now.size(), static_cast<size_t>(kRuns + 1));
    ASSERT_EQ(before.size(), static_cast<size_t>(kRuns + 1));
    EXPECT_EQ(shared_frequencies.count(now.at(kShared).beacon_frequency()), 1u);
    int updated_before = 0;
    for (int i = 1; i <= kRuns; ++i) {
      EXPECT_EQ(now.at(kShared + i).beacon_frequency(), 200 + i + 0.5);
      EXPECT_EQ(now.at(kShared + i).name(), "OWN-" + std::to_string(i));
      const double old = before.at(kShared + i).beacon_frequency();
      EXPECT_TRUE(old == 1.0 || old == 200 + i + 0.5);
      if (old != 1.0) ++updated_before;
    }
    // SATEL.BAK is the database the last run started from: every update but
    // the last run's own.
    EXPECT_EQ(updated_before, kRuns - 1);
    EXPECT_FALSE(board.exists("SATEL.$$$"));
  }
}

// A run whose bulletin is a FIFO takes the lock, then waits for the FIFO's
// writer: it holds the board as long as the test wants.
class HeldBoard {
 public:
  explicit HeldBoard(const ScratchDir& board, const std::string& directory) {
    EXPECT_EQ(mkfifo(board.path("held.txt").c_str(), 0666), 0);
    holder_ = start_orbnote(directory, "held.txt");
    // The FIFO opens for writing once the holder has opened it.
    for (int i = 0; i < kTimeout * 100 && fifo_ < 0; ++i) {
      fifo_ = open(board.path("held.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fifo_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(fifo_, 0);
    if (fifo_ >= 0) fcntl(fifo_, F_SETFL, 0);
    // The holder takes its lock right after opening its bulletin.
    for (int i = 0; i < kTimeout * 100 && !holds_a_lock(holder_.pid()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(holds_a_lock(holder_.pid()));
  }
  ~HeldBoard() {
    if (fifo_ >= 0) close(fifo_);
  }

  RunningChild& holder() { return holder_; }
  // Feeds the holder its bulletin and lets it finish.
  ChildResult finish(const std::string& bulletin) {
    EXPECT_EQ(write(fifo_, bulletin.data(), bulletin.size()),
              static_cast<ssize_t>(bulletin.size()));
    close(fifo_);
    fifo_ = -1;
    return wait_one(std::move(holder_));
  }

 private:
  static bool holds_a_lock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string owner = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line)) {
      if (line.find("FLOCK") != std::string::npos && line.find(owner) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  RunningChild holder_;
  int fifo_ = -1;
};

// The lock dies with its process: a run waiting for one that is killed
// goes on at once, however the board was reached (here the holder came
// through a symbolic link, the waiter through the real path).
TEST(ConcurrentRunsBinaryTest, WaiterProceedsWhenTheHolderIsKilled) {
  ScratchDir board;
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  board.write("b.txt", "13001: waited\nBeacon frequency:\n13001: X145.9\n");
  ASSERT_EQ(symlink(board.path().c_str(), board.path("link").c_str()), 0);
  HeldBoard held(board, board.path("link"));
  RunningChild waiter = start_orbnote(board.path(), "b.txt");
  ASSERT_TRUE(waiter.wait_for_err(kWaiting, kTimeout));
  held.holder().kill(SIGKILL);
  ChildResult run = wait_one(std::move(waiter));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, kWaiting);
  EXPECT_NE(run.out.find("3 lines processed\n"), std::string::npos);
  EXPECT_EQ(board.read("13001.SAT"), document_stamp(run.out) + " waited\r\n");
  EXPECT_EQ(records(*board.read("SATEL.DAT")).at(13001).beacon_frequency(), 145.9);
  EXPECT_EQ(board.read("SATEL.BAK"), satel_record("BIRD-1", 13001, 145.5));
}

// A run killed while it waits has touched nothing: the board is what the
// holder alone makes of it.
TEST(ConcurrentRunsBinaryTest, KilledWaiterLeavesNothingBehind) {
  ScratchDir board;
  const std::string database = satel_record("BIRD-1", 13001, 145.5);
  board.write("SATEL.DAT", database);
  board.write("b.txt", "21002: never\nBeacon frequency:\n13001: X100.5\n");
  HeldBoard held(board, board.path());
  RunningChild waiter = start_orbnote(board.path(), "b.txt");
  ASSERT_TRUE(waiter.wait_for_err(kWaiting, kTimeout));
  waiter.kill(SIGKILL);
  ChildResult killed = wait_one(std::move(waiter));
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.out.find("Updating"), std::string::npos) << killed.out;

  ChildResult run = held.finish("13001: held\nBeacon frequency:\n13001: X145.9\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  const auto now = records(*board.read("SATEL.DAT"));
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now.at(13001).beacon_frequency(), 145.9);
  EXPECT_EQ(board.files(), (std::map<std::string, std::string>{
                               {"b.txt", "21002: never\nBeacon frequency:\n13001: X100.5\n"},
                               {"13001.SAT", document_stamp(run.out) + " held\r\n"},
                               {"SATEL.DAT", *board.read("SATEL.DAT")},
                               {"SATEL.BAK", database}}));
}

}  // namespace
}  // namespace orbnote
