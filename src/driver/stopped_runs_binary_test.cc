// Runs of the built binary stopped at every call that writes (strace's
// fault injection): SIGKILL, which no process can hold, and a polite
// SIGTERM, which waits for the block. Whatever the moment, each document is
// its old bytes and then whole blocks once the next run has repaired what
// the journal names, and every block is on the disk before the database
// takes the new frequencies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/satel_record.h"
#include "documents/document.h"
#include "documents/journal.h"
#include "platform/file.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::run_child;
using testing::satel_record;
using testing::ScratchDir;

constexpr char kOldDocument[] = "old text\r\n\x1a";
constexpr char kAbsent[] = "<absent>";

// A block of a few hundred KB, which goes out in several writes, between
// small ones, a new document among them, then a beacon entry.
std::string bulletin() {
  std::string text = "13001: BIRD-1 overview\n";
  for (int i = 0; i < 4500; ++i) {
    text += ":     line " + std::to_string(100000 + i) + " " + std::string(52, 'x') + "\n";
  }
  text += "21002: BIRD-2\n:     a new document\n";
  text += "13001: BIRD-1 again\n:     second block\n";
  text += "Beacon frequency:\n13001: BIRD-1 B145.870\n";
  return text;
}

void set_up_board(const ScratchDir& board, const std::string& text = bulletin()) {
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  board.write("SATEL.BAK", satel_record("BIRD-1", 13001, 100.0));
  board.write("13001.SAT", kOldDocument);
  board.write("b.txt", text);
  board.write("e.txt", "");
}

ChildResult run_board(const ScratchDir& board, const std::string& bulletin_name,
                      const std::string& strace_expression = "") {
  ChildOptions options;
  options.strace_expression = strace_expression;
  return run_child(ORBNOTE_BINARY, {bulletin_name}, board.path(), options);
}

// The length of a run stamp line ("\r\n3/15/1995 - 9:5:7\r\n") at `at`, or 0.
size_t stamp_length(const std::string& text, size_t at) {
  const char* shape = "\r\n#/#/# - #:#:#\r\n";  // '#': one digit or more
  size_t i = at;
  for (const char* p = shape; *p != '\0'; ++p) {
    if (*p != '#') {
      if (i >= text.size() || text[i] != *p) return 0;
      ++i;
      continue;
    }
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) return 0;
  }
  return i - at;
}

// The document with every run stamp replaced by "@", so that runs at
// different times compare.
std::string document(const ScratchDir& board, const std::string& name) {
  std::optional<std::string> bytes = board.read(name);
  if (!bytes) return kAbsent;
  std::string text;
  for (size_t i = 0; i < bytes->size();) {
    const size_t stamp = stamp_length(*bytes, i);
    if (stamp > 0) {
      text += "\r\n@\r\n";
      i += stamp;
    } else {
      text += (*bytes)[i++];
    }
  }
  return text;
}

// A document as the run leaves it: what it had before, then its blocks.
struct Blocks {
  std::string before;  // with its Ctrl-Z, or kAbsent
  std::string base;    // what the blocks follow
  std::vector<std::string> blocks;
  std::string first(size_t count) const {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += blocks[i];
    return text;
  }
  // A stopped run's whole blocks (perhaps none) after its repair.
  bool whole_blocks(const std::string& doc) const {
    for (size_t j = 1; j <= blocks.size(); ++j) {
      if (doc == base + first(j)) return true;
    }
    return doc == before || (before == kAbsent && doc.empty());
  }
  // Those, then every block of a whole run.
  bool whole_blocks_then_run(const std::string& doc) const {
    for (size_t j = 0; j <= blocks.size(); ++j) {
      if (doc == base + first(j) + first(blocks.size())) return true;
    }
    return false;
  }
};

// The blocks of each document, from a run of `text` that is not stopped.
std::map<std::string, Blocks> clean_blocks(const std::string& text = bulletin()) {
  ScratchDir board;
  set_up_board(board, text);
  ChildResult run = run_board(board, "b.txt");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::map<std::string, Blocks> result;
  const std::pair<const char*, const char*> documents[] = {{"13001.SAT", kOldDocument},
                                                           {"21002.SAT", kAbsent}};
  for (auto [name, before] : documents) {
    Blocks& b = result[name];
    b.before = before;
    b.base = b.before == kAbsent ? "" : b.before.substr(0, b.before.size() - 1);
    const std::string doc = document(board, name);
    size_t at = b.base.size();
    while (at < doc.size()) {
      size_t next = doc.find("\r\n@\r\n", at + 1);
      if (next == std::string::npos) next = doc.size();
      b.blocks.push_back(doc.substr(at, next - at));
      at = next;
    }
  }
  EXPECT_GE(result["13001.SAT"].blocks.size(), 2u);
  EXPECT_GE(result["21002.SAT"].blocks.size(), 1u);
  return result;
}

double stored_frequency(const ScratchDir& board) {
  std::optional<std::string> bytes = board.read("SATEL.DAT");
  if (!bytes || bytes->size() != kSatelRecordSize) return -1;
  SatelRecord record;
  std::copy(bytes->begin(), bytes->end(), record.bytes().begin());
  return record.beacon_frequency();
}

// The stamp lines of a document's bytes from `from` on.
std::set<std::string> stamps_after(const std::string& bytes, size_t from) {
  std::set<std::string> stamps;
  for (size_t i = from; i < bytes.size(); ++i) {
    const size_t stamp = stamp_length(bytes, i);
    if (stamp > 0) stamps.insert(bytes.substr(i, stamp));
  }
  return stamps;
}

// The console with its run stamp taken out, so that runs at different
// times compare.
std::string without_stamp(const std::string& console) {
  const size_t at = console.find("\n\n");
  if (at == std::string::npos) return console;
  const size_t end = console.find('\n', at + 2);
  return console.substr(0, at) + console.substr(end);
}

// Whether `board` is as one uninterrupted run of `bulletin()` leaves it:
// every block once, all with one stamp, the new database and the old one as
// SATEL.BAK, no journal.
void expect_one_run(const ScratchDir& board, const std::map<std::string, Blocks>& blocks) {
  for (const auto& [name, b] : blocks) {
    EXPECT_EQ(document(board, name), b.base + b.first(b.blocks.size())) << name;
    const std::optional<std::string> bytes = board.read(name);
    EXPECT_EQ(stamps_after(bytes.value_or(""), b.base.size()).size(), 1u) << name;
  }
  EXPECT_EQ(stored_frequency(board), 145.87);
  EXPECT_EQ(board.read("SATEL.BAK"), satel_record("BIRD-1", 13001, 145.5));
  EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
  EXPECT_FALSE(board.exists("SATEL.$$$"));
}

// A rerun of the stopped bulletin: it finishes the stopped run, prints what
// an uninterrupted run prints and at most one line on standard error (of
// the stopped run's progress, or of a journal it had not finished making).
void expect_rerun_finishes(const ScratchDir& board, const std::map<std::string, Blocks>& blocks,
                           const std::string& clean_console, const std::string& err = "") {
  ChildResult rerun = run_board(board, "b.txt");
  if (!err.empty()) {
    EXPECT_EQ(rerun.err, err);
  }
  EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
  EXPECT_EQ(without_stamp(rerun.out), without_stamp(clean_console));
  const size_t lines = static_cast<size_t>(std::count(rerun.err.begin(), rerun.err.end(), '\n'));
  EXPECT_LE(lines, 1u) << rerun.err;
  if (lines == 1) {
    EXPECT_TRUE(rerun.err.rfind("orbnote: b.txt: ", 0) == 0 ||
                rerun.err.find("ORBNOTE.JNL") != std::string::npos)
        << rerun.err;
  }
  expect_one_run(board, blocks);
}

// The console of a run of `bulletin()` that is not stopped.
std::string clean_console() {
  ScratchDir board;
  set_up_board(board);
  return run_board(board, "b.txt").out;
}

struct Call {
  std::string name;
  int occurrence;
  std::string line;
  bool after_work = false;  // after the journal went: the run's work is done
};

// Every call of a whole run that writes, cuts or renames, in order.
std::vector<Call> writing_calls() {
  ScratchDir board;
  set_up_board(board);
  std::vector<Call> calls;
  std::map<std::string, int> seen;
  for (const std::string& line :
       testing::trace_syscalls(ORBNOTE_BINARY, {"b.txt"}, board.path(),
                               "write,pwrite64,ftruncate,syncfs,fsync,unlink,link,rename")) {
    const std::string name = testing::syscall_name(line);
    const bool after_work =
        !calls.empty() &&
        (calls.back().after_work || calls.back().line.rfind("unlink(\"ORBNOTE.JNL\")", 0) == 0);
    calls.push_back({name, ++seen[name], line, after_work});
  }
  return calls;
}

// Whether `call` writes the journal: its records begin "OJN".
bool writes_journal(const Call& call) {
  return call.name == "pwrite64" && call.line.find("\"OJN") != std::string::npos;
}

// The injection of `action` at the run's `nth` write of a document (the
// writes after the journal's first record; a sanitizer's runtime writes
// too).
std::string at_document_write(const std::string& action, int nth = 1) {
  bool journal = false;
  for (const Call& call : writing_calls()) {
    journal = journal || writes_journal(call);
    if (journal && call.name == "write" && --nth == 0) {
      return "inject=write:" + action + ":when=" + std::to_string(call.occurrence);
    }
  }
  ADD_FAILURE() << "not so many document writes";
  return "";
}

// The injection of `action` at the run's `nth` write of its journal.
std::string at_journal_write(const std::string& action, int nth = 1) {
  for (const Call& call : writing_calls()) {
    if (writes_journal(call) && --nth == 0) {
      return "inject=pwrite64:" + action + ":when=" + std::to_string(call.occurrence);
    }
  }
  ADD_FAILURE() << "not so many journal writes";
  return "";
}

std::string stop_at(const Call& call, const char* signal) {
  return "inject=" + call.name + ":signal=" + signal + ":when=" + std::to_string(call.occurrence);
}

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
  for (const Call& call : calls) {
    SCOPED_TRACE(call.line);
    ScratchDir board;
    set_up_board(board);
    ChildResult killed = run_board(board, "b.txt", stop_at(call, "SIGKILL"));
    EXPECT_EQ(killed.signal, SIGKILL);

    // A run with nothing to file repairs what the killed run left.
    ChildResult repair = run_board(board, "e.txt");
    EXPECT_EQ(repair.exit_status, 0) << repair.err;
    EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
    for (const auto& [name, b] : blocks) {
      EXPECT_TRUE(b.whole_blocks(document(board, name))) << name;
    }

    ChildResult rerun = run_board(board, "b.txt");
    EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
    for (const auto& [name, b] : blocks) {
      EXPECT_TRUE(b.whole_blocks_then_run(document(board, name))) << name;
    }
    EXPECT_EQ(stored_frequency(board), 145.87);

    ScratchDir same;
    set_up_board(same);
    killed = run_board(same, "b.txt", stop_at(call, "SIGKILL"));
    EXPECT_EQ(killed.signal, SIGKILL);
    // Killed once its work was done (a sanitizer's runtime writes at the
    // exit): nothing is left to finish.
    if (call.after_work) {
      expect_one_run(same, blocks);
      continue;
    }
    // Killed in the rotation: every block was filed, the journal says so.
    const bool rotating = call.name == "link" || call.name == "rename";
    expect_rerun_finishes(
        same, blocks, console,
        rotating ? "orbnote: b.txt: every block was filed by a run that stopped\n" : "");
  }
}

// A polite stop waits for the block and for the rotation: the documents
// are whole at once, the journal says so, and the next run cuts nothing
// away.
TEST(StoppedRunsBinaryTest, PoliteStopWaitsForTheBlock) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  const std::map<std::string, Blocks> blocks = clean_blocks();
  const std::string console = clean_console();
  for (const Call& call : writing_calls()) {
    SCOPED_TRACE(call.line);
    ScratchDir board;
    set_up_board(board);
    // While the journal goes, the work is done: nothing is left to stop.
    const bool work_done = call.line.find("unlink(\"ORBNOTE.JNL\")") != std::string::npos;
    ChildResult stopped = run_board(board, "b.txt", stop_at(call, "SIGTERM"));
    EXPECT_EQ(stopped.signal, work_done ? 0 : SIGTERM);
    for (const auto& [name, b] : blocks) {
      EXPECT_TRUE(b.whole_blocks(document(board, name))) << name;
    }
    if (call.name == "link" || call.name == "rename") {
      EXPECT_EQ(stored_frequency(board), 145.87);  // the rotation went to its end
    }
    ChildResult next = run_board(board, "e.txt");
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(next.err.find("stopped run"), std::string::npos) << next.err;
    EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
    for (const auto& [name, b] : blocks) {
      EXPECT_TRUE(b.whole_blocks(document(board, name))) << name;
    }

    ScratchDir same;
    set_up_board(same);
    stopped = run_board(same, "b.txt", stop_at(call, "SIGTERM"));
    if (work_done || call.after_work) {
      EXPECT_EQ(stopped.signal, work_done ? 0 : SIGTERM);
      expect_one_run(same, blocks);
      continue;
    }
    EXPECT_EQ(stopped.signal, SIGTERM);
    expect_rerun_finishes(same, blocks, console);
  }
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
  for (const Call& call : opens) {
    SCOPED_TRACE(call.line);
    ScratchDir board;
    set_up_board(board);
    ChildResult stopped = run_board(board, "b.txt", stop_at(call, "SIGTERM"));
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
  }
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
    ChildResult repair = run_board(board, "e.txt");
    EXPECT_EQ(repair.exit_status, 0) << repair.err;
    EXPECT_FALSE(board.exists("ORBNOTE.JNL"));
    for (const auto& [name, b] : blocks) {
      EXPECT_TRUE(b.whole_blocks(document(board, name))) << name;
    }
    const double frequency = stored_frequency(board);
    EXPECT_TRUE(frequency == 145.5 || frequency == 145.87) << frequency;
  }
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

// The journal's first record reaches the disk, with its own sync, before
// any document's first byte; each document's last write comes before its
// one sync, every document's before the directory's sync that carries the
// new documents' names, and that before SATEL.$$$ becomes SATEL.DAT; a run
// without beacon entries syncs before it ends. No sync of the whole file
// system: a run waits for what it wrote only.
TEST(StoppedRunsBinaryTest, DocumentsAreSyncedBeforeTheDatabaseChanges) {
  for (bool beacons : {true, false}) {
    SCOPED_TRACE(beacons ? "with beacon entries" : "documents only");
    ScratchDir board;
    set_up_board(board);
    if (!beacons) board.write("b.txt", "13001: BIRD-1\n21002: BIRD-2\n");
    const std::vector<std::string> lines = testing::trace_syscalls(
        ORBNOTE_BINARY, {"b.txt"}, board.path(),
        "openat,close,write,pwrite64,ftruncate,fsync,fdatasync,syncfs,rename");
    std::map<std::string, std::string> open_files;  // by descriptor
    size_t first_document_write = 0;
    size_t first_journal_write = 0;
    size_t last_document_write = 0;
    std::map<std::string, size_t> document_syncs;  // the last of each document
    size_t last_document_sync = 0;
    size_t directory_sync = 0;  // the first after the documents' syncs
    size_t journal_sync = 0;
    size_t whole_syncs = 0;
    size_t rotation = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string name = testing::syscall_name(line);
      const std::string fd_open = "openat(AT_FDCWD, \"";
      const size_t result = line.rfind(" = ");
      if (line.rfind(fd_open, 0) == 0 && result != std::string::npos && line[result + 3] != '-') {
        const std::string path =
            line.substr(fd_open.size(), line.find('"', fd_open.size()) - fd_open.size());
        open_files[line.substr(result + 3)] = path;
        continue;
      }
      if (name == "syncfs") ++whole_syncs;
      if (line.find("rename(\"SATEL.$$$\", \"SATEL.DAT\")") != std::string::npos) rotation = i + 1;
      if (name == "rename" || name == "syncfs") continue;
      const std::string fd =
          line.substr(name.size() + 1, line.find_first_of(",)") - name.size() - 1);
      const std::string& path = open_files[fd];
      const bool document_file = path.find(".SAT") != std::string::npos;
      if (name == "write" || name == "pwrite64" || name == "ftruncate") {
        if (document_file) {
          last_document_write = i + 1;
          if (first_document_write == 0) first_document_write = i + 1;
        }
        if (path == "ORBNOTE.JNL" && name == "pwrite64" && first_journal_write == 0) {
          first_journal_write = i + 1;
        }
      } else if (name == "close") {
        open_files.erase(fd);
      } else if (document_file) {
        document_syncs[path] = i + 1;
        last_document_sync = i + 1;
      } else if (path == "ORBNOTE.JNL" && journal_sync == 0) {
        journal_sync = i + 1;
      } else if (path == "." && last_document_sync != 0 && directory_sync == 0) {
        directory_sync = i + 1;
      }
    }
    EXPECT_EQ(whole_syncs, 0u);
    ASSERT_GT(first_document_write, 0u);
    ASSERT_GT(journal_sync, 0u);
    EXPECT_LT(first_journal_write, journal_sync);
    EXPECT_LT(journal_sync, first_document_write);
    EXPECT_EQ(document_syncs.size(), 2u);
    for (const auto& [path, at] : document_syncs) EXPECT_GT(at, last_document_write) << path;
    EXPECT_GT(directory_sync, last_document_sync);
    if (beacons) {
      EXPECT_GT(rotation, directory_sync);
    }
  }
}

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

// The board's files and their bytes.
using BoardFiles = std::map<std::string, std::string>;

BoardFiles board_files(const ScratchDir& board) {
  BoardFiles files;
  for (const auto& entry : std::filesystem::directory_iterator(board.path())) {
    const std::string name = entry.path().filename().string();
    files[name] = board.read(name).value_or("");
  }
  return files;
}

bool is_document(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".SAT") == 0;
}

// The clock library keeps a semaphore and a shared memory file per process
// in /dev/shm, which a killed process leaves; a later process of the same
// number finds them and makes calls of its own that the count of a run's
// calls would take for the run's. Those of processes no longer there go.
void remove_stale_clock_files() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    const size_t at = name.rfind('_');
    if (name.find("faketime_") == std::string::npos || at == std::string::npos) continue;
    const long pid = std::strtol(name.c_str() + at + 1, nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

// A call of a whole run that changes the board, and what it made durable:
// nothing, every file (syncfs) or the file of one descriptor (fsync).
struct TracedCall {
  Call call;
  bool syncs_all = false;
  std::string syncs;  // the file an fsync makes durable
};

std::vector<TracedCall> traced_calls(const std::vector<std::string>& environment,
                                     const std::string& text) {
  remove_stale_clock_files();
  ScratchDir board;
  set_up_board(board, text);
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  std::map<std::string, std::string> open_files;  // by descriptor
  const std::string fd_open = "openat(AT_FDCWD, \"";
  for (const std::string& line : testing::trace_syscalls(
           ORBNOTE_BINARY, {"b.txt"}, board.path(),
           "openat,close,write,pwrite64,ftruncate,syncfs,fsync,fdatasync,unlink,link,rename", "",
           environment)) {
    const std::string name = testing::syscall_name(line);
    const size_t result = line.rfind(" = ");
    if (name == "openat") {
      if (line.rfind(fd_open, 0) == 0 && result != std::string::npos && line[result + 3] != '-') {
        open_files[line.substr(result + 3)] =
            line.substr(fd_open.size(), line.find('"', fd_open.size()) - fd_open.size());
      }
      continue;
    }
    const std::string fd = line.substr(name.size() + 1, line.find_first_of(",)") - name.size() - 1);
    // Files outside the board (the clock library's own, the run's scratch
    // file) are none of its files; strace counts their calls all the same.
    const auto file = open_files.find(fd);
    if (line.find("(\"/") != std::string::npos ||
        (file != open_files.end() && file->second.rfind('/', 0) == 0)) {
      ++seen[name];
      if (name == "close") open_files.erase(fd);
      continue;
    }
    if (name == "close") {
      open_files.erase(fd);
      continue;
    }
    TracedCall traced;
    const bool after_work =
        !calls.empty() && (calls.back().call.after_work ||
                           calls.back().call.line.rfind("unlink(\"ORBNOTE.JNL\")", 0) == 0);
    traced.call = {name, ++seen[name], line, after_work};
    traced.syncs_all = name == "syncfs";
    if (name == "fsync" || name == "fdatasync") traced.syncs = open_files[fd];
    calls.push_back(std::move(traced));
  }
  return calls;
}

// The clock library that holds every run at one moment, so that boards
// pieced together from several runs carry one run's stamp:
// $ORBNOTE_LIBFAKETIME or Debian's (package faketime), as tests/common.sh
// finds it; empty when there is none.
std::string fixed_clock_library() {
  std::vector<std::filesystem::path> candidates;
  if (const char* given = std::getenv("ORBNOTE_LIBFAKETIME")) candidates.emplace_back(given);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
    candidates.push_back(entry.path() / "faketime" / "libfaketime.so.1");
  }
  candidates.emplace_back("/usr/lib/faketime/libfaketime.so.1");
  for (const std::filesystem::path& library : candidates) {
    if (!library.empty() && std::filesystem::is_regular_file(library, error)) {
      return library.string();
    }
  }
  return "";
}

// A journal pieced from runs on other boards, made this board's: its
// directory, its bulletin, the document the journal names and the new
// database. One that
// does not decode stays as it is.
void make_journal_the_boards(const ScratchDir& board) {
  const std::optional<std::string> bytes = board.read("ORBNOTE.JNL");
  if (!bytes) return;
  JournalContents contents;
  if (!decode_journal(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), &contents)
           .ok()) {
    return;
  }
  JournalRun& run = contents.run;
  JournalBatch& batch = contents.batch;
  ASSERT_TRUE(platform::path_facts(board.path(), &run.board).ok());
  ASSERT_TRUE(platform::path_facts(board.path("b.txt"), &run.bulletin).ok());
  for (JournalDocument& entry : batch.documents) {
    platform::FileFacts document;
    if (!entry.absent && platform::path_facts(board.path(entry.name()), &document).ok()) {
      entry.file.device = document.device;
      entry.file.inode = document.inode;
    }
  }
  // The new database is SATEL.$$$ until it takes its name; SATEL.DAT is it
  // only when it holds the new frequency. Otherwise (a run stopped on its
  // way out may have deleted SATEL.$$$) no file of this board is it.
  platform::FileFacts database;
  if (batch.new_database.inode != 0) {
    if (platform::path_facts(board.path("SATEL.$$$"), &database).ok() ||
        (stored_frequency(board) == 145.87 &&
         platform::path_facts(board.path("SATEL.DAT"), &database).ok())) {
      batch.new_database.device = database.device;
      batch.new_database.inode = database.inode;
    } else {
      batch.new_database.inode = ~uint64_t{0};
    }
  }
  // The newest whole record alone says what the journal says.
  std::string journal;
  encode_journal_run(run, &journal);
  if (contents.has_batch) encode_journal_batch(batch, &journal);
  board.write("ORBNOTE.JNL", journal);
}

// The ways a power cut treats a file whose last bytes were not synced.
enum class Kept { kNone, kAll, kHalf };

// The length a document shows after a power cut that kept about `half` of
// its bytes, `durable` of them synced: its length grows one write at a time,
// and the run writes a document in pieces that end at each multiple of
// kJournalPieceAlign (or at a block's end), so it ends at the last such
// multiple, or at what was synced.
size_t kept_length(size_t durable, size_t half) {
  const size_t piece = static_cast<size_t>(kJournalPieceAlign);
  const size_t end = half / piece * piece;
  return end > durable ? end : durable;
}

// A board a power cut could leave: the names as the calls before the cut
// left them (a file system that journals its metadata commits it in
// order), and for the documents and the journal, whose bytes change
// before they are synced, what `documents` and `journal` say of the bytes
// written since each was last synced. A file's data reaches the disk no
// later than the length that shows it, so a document keeps a prefix of
// what was written, as long as whole writes make it; one never synced may
// be missing.
BoardFiles after_power_cut(const BoardFiles& now, const BoardFiles& synced, Kept documents,
                           Kept journal, bool alternate) {
  BoardFiles files;
  int nth = 0;
  for (const auto& [name, bytes] : now) {
    const bool document_file = is_document(name);
    if (!document_file && name != "ORBNOTE.JNL") {
      files[name] = bytes;
      continue;
    }
    Kept kept = document_file ? documents : journal;
    if (document_file && alternate && nth++ % 2 == 1) {
      kept = kept == Kept::kAll ? Kept::kNone : Kept::kAll;
    }
    const auto durable = synced.find(name);
    if (kept == Kept::kAll) {
      files[name] = bytes;
    } else if (durable == synced.end()) {
      // Never synced: perhaps not even its name reached the disk.
      if (kept == Kept::kHalf) {
        files[name] =
            bytes.substr(0, document_file ? kept_length(0, bytes.size() / 2) : bytes.size() / 2);
      }
    } else if (kept == Kept::kNone || durable->second.size() > bytes.size() ||
               bytes.compare(0, durable->second.size(), durable->second) != 0) {
      files[name] = durable->second;
    } else {
      const size_t half = (durable->second.size() + bytes.size()) / 2;
      files[name] =
          bytes.substr(0, document_file ? kept_length(durable->second.size(), half) : half);
    }
  }
  return files;
}

// A power cut before any call of a run that changes the board, under a
// table of outcomes for the bytes not yet synced: the next run never cuts
// what the board held before, the databases stay whole records, and no
// journal is left; the same bulletin run again gives the new database.
// Whether every block is then filed exactly once is counted, not required:
// blocks written since the last sync of the run's documents may stay part
// blocks or be filed again (orbnote(1), STOPPED RUNS).
struct Replay {
  int boards = 0;
  int part_blocks = 0;  // boards left with a part block
  int filed_twice = 0;  // boards with whole blocks only, some twice
};

// Cuts the power at calls of a run of `text` (every call, or with
// `near_syncs` only those within two calls of a sync or a journal write),
// under each outcome, and runs another bulletin and the same one again on
// what each cut leaves.
Replay replay_power_cuts(const std::string& clock, const std::string& text, bool near_syncs) {
  ChildOptions fixed;
  fixed.environment = {"LD_PRELOAD=" + clock, "FAKETIME=2026-03-15 09:05:07",
                       "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  auto run_fixed = [&fixed](const ScratchDir& board, const std::string& name,
                            const std::string& strace_expression = "") {
    ChildOptions options = fixed;
    options.strace_expression = strace_expression;
    remove_stale_clock_files();
    return run_child(ORBNOTE_BINARY, {name}, board.path(), options);
  };
  const std::map<std::string, Blocks> blocks = clean_blocks(text);
  const std::vector<TracedCall> calls = traced_calls(fixed.environment, text);
  Replay replay;
  EXPECT_GT(calls.size(), 12u);
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const TracedCall& c) { return c.syncs == "ORBNOTE.JNL"; }));
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const TracedCall& c) { return c.syncs_all || is_document(c.syncs); }));
  // The calls whose cuts are tried.
  std::vector<bool> tried_call(calls.size(), !near_syncs);
  for (size_t k = 0; k < calls.size(); ++k) {
    const TracedCall& c = calls[k];
    if (!c.syncs_all && c.syncs.empty() && !writes_journal(c.call)) continue;
    for (size_t j = k < 2 ? 0 : k - 2; j < std::min(calls.size(), k + 3); ++j) tried_call[j] = true;
  }
  const struct {
    Kept documents;
    Kept journal;
    bool alternate;
  } outcomes[] = {
      {Kept::kNone, Kept::kNone, false}, {Kept::kAll, Kept::kNone, false},
      {Kept::kHalf, Kept::kNone, false}, {Kept::kNone, Kept::kAll, false},
      {Kept::kHalf, Kept::kAll, false},  {Kept::kAll, Kept::kAll, true},
      {Kept::kNone, Kept::kAll, true},   {Kept::kAll, Kept::kHalf, false},
      {Kept::kHalf, Kept::kHalf, true},
  };
  // Each file's bytes as last synced, the board's own before the run.
  std::map<std::string, std::string> synced;
  {
    ScratchDir before;
    set_up_board(before, text);
    for (const auto& [name, bytes] : board_files(before)) synced[name] = bytes;
  }
  std::set<BoardFiles> tried;
  // A fresh board killed at `call`, which does not happen (a signal alone
  // may let the call run before the process dies); false when the run
  // ends without making it.
  auto killed_at = [&run_fixed, &text](const ScratchDir& board, const Call& call) {
    set_up_board(board, text);
    return run_fixed(board, "b.txt",
                     "inject=" + call.name +
                         ":error=EIO:signal=SIGKILL:when=" + std::to_string(call.occurrence))
               .signal == SIGKILL;
  };
  for (size_t k = 0; k < calls.size(); ++k) {
    // The calls of a run vary a little from run to run (strace's count of
    // them with it): a call this run does not make is passed over.
    ScratchDir killed;
    const bool cut_here = tried_call[k] && killed_at(killed, calls[k].call);
    const BoardFiles now = cut_here ? board_files(killed) : BoardFiles();
    for (const auto& outcome : outcomes) {
      if (!cut_here) break;
      const BoardFiles cut =
          after_power_cut(now, synced, outcome.documents, outcome.journal, outcome.alternate);
      if (!tried.insert(cut).second) continue;
      SCOPED_TRACE(calls[k].call.line + ", outcome " + std::to_string(&outcome - outcomes));
      ++replay.boards;
      // Another bulletin's run, then the same bulletin's on a second board;
      // the journal made each board's.
      ScratchDir other;
      ScratchDir same;
      for (const ScratchDir* board : {&other, &same}) {
        for (const auto& [name, bytes] : cut) board->write(name, bytes);
        make_journal_the_boards(*board);
      }
      std::string same_err;
      for (const ScratchDir* board : {&other, &same}) {
        // Cut once its work was done (a sanitizer's runtime writes at the
        // exit): the board is the whole run's, and running the bulletin
        // again would file it again.
        ChildResult next =
            run_fixed(*board, board == &other || calls[k].call.after_work ? "e.txt" : "b.txt");
        EXPECT_EQ(next.exit_status, 0) << next.err;
        if (board == &same) same_err = next.err;
        EXPECT_FALSE(board->exists("ORBNOTE.JNL"));
        EXPECT_EQ(board->read("13001.SAT").value_or("").rfind("old text\r\n", 0), 0u);
        const double frequency = stored_frequency(*board);
        EXPECT_TRUE(frequency == 145.87 || (board == &other && frequency == 145.5)) << frequency;
        // A run that rotates leaves a whole SATEL.BAK.
        const std::optional<std::string> backup = board->read("SATEL.BAK");
        if (board == &same || backup.has_value()) {
          EXPECT_EQ(backup.value_or("").size(), kSatelRecordSize);
        }
      }
      bool part = false;
      bool twice = false;
      for (const auto& [name, b] : blocks) {
        const std::string doc = document(same, name);
        if (doc == b.base + b.first(b.blocks.size())) continue;
        (b.whole_blocks_then_run(doc) ? twice : part) = true;
      }
      replay.part_blocks += part;
      replay.filed_twice += twice && !part;
      EXPECT_FALSE(part || twice) << "documents " << document(same, "13001.SAT").size() << ", "
                                  << document(same, "21002.SAT").size() << "; " << same_err
                                  << "; journal " << cut.count("ORBNOTE.JNL");
    }
    // What the call makes durable, for the cuts after it.
    if (calls[k].syncs_all || !calls[k].syncs.empty()) {
      ScratchDir after;
      if (k + 1 < calls.size()) {
        // Once more when the call did not come (the calls vary a little
        // from run to run): a sync left out would count the file as never
        // synced at every later cut.
        if (!killed_at(after, calls[k + 1].call) && !killed_at(after, calls[k + 1].call)) {
          ADD_FAILURE() << "no run reached " << calls[k + 1].call.line
                        << ": what the sync before it made durable is unknown";
          continue;
        }
      } else {
        set_up_board(after, text);
        EXPECT_EQ(run_fixed(after, "b.txt").exit_status, 0);
      }
      for (const auto& [name, bytes] : board_files(after)) {
        if (calls[k].syncs_all || name == calls[k].syncs) synced[name] = bytes;
      }
    }
  }
  return replay;
}

// A power cut at any call of a run, under a table of outcomes for the
// bytes not yet synced: the next run never cuts what the board held
// before, the databases stay whole records, and no journal is left; the
// same bulletin run again gives the board one whole run leaves, every
// block once.
TEST(StoppedRunsBinaryTest, PowerCutAtEveryCallKeepsEveryBlockOnce) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  const std::string clock = fixed_clock_library();
  if (clock.empty()) GTEST_SKIP() << "libfaketime is not installed: runs cannot share a stamp";
  const Replay replay = replay_power_cuts(clock, bulletin(), false);
  EXPECT_GT(replay.boards, 40);
  EXPECT_EQ(replay.part_blocks, 0);
  EXPECT_EQ(replay.filed_twice, 0);
}

// The same over a bulletin of two batches: the second batch's record
// reaches the disk only once the blocks before it have.
TEST(StoppedRunsBinaryTest, PowerCutBetweenBatchesKeepsEveryBlockOnce) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  const std::string clock = fixed_clock_library();
  if (clock.empty()) GTEST_SKIP() << "libfaketime is not installed: runs cannot share a stamp";
  std::string text;
  for (int block = 0; block < 16; ++block) {
    text += block % 2 == 0 ? "13001: BIRD-1 part\n" : "21002: BIRD-2 part\n";
    for (int i = 0; i < 5000; ++i) {
      text += ":     line " + std::to_string(block * 10000 + i) + " " + std::string(52, 'y') + "\n";
    }
  }
  text += "Beacon frequency:\n13001: BIRD-1 B145.870\n";
  ASSERT_GT(text.size(), kBatchBytes + kBatchBytes / 4);
  const Replay replay = replay_power_cuts(clock, text, true);
  EXPECT_GT(replay.boards, 20);
  EXPECT_EQ(replay.part_blocks, 0);
  EXPECT_EQ(replay.filed_twice, 0);
}

}  // namespace
}  // namespace orbnote
