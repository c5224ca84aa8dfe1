// Power cuts: every block is on the disk before the database takes the new
// frequencies (the order of a traced run's syncs), and a board cut at any
// call of a run, keeping only what was synced, is finished by the next run
// with every block once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/satel_record.h"
#include "documents/document.h"
#include "documents/journal.h"
#include "driver/stopped_runs_support.h"
#include "platform/file.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using namespace stopped_runs;  // NOLINT
using testing::ChildOptions;
using testing::ChildResult;
using testing::run_child;
using testing::satel_record;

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

// A run that is never stopped reads its bulletin once: the checksum each
// batch's record gives of the bulletin's bytes comes from the scan's
// reader, and one read at an offset only asks whether the bulletin can be
// read again. Over two batches, with DOS line ends.
TEST(StoppedRunsBinaryTest, ARunNeverStoppedReadsItsBulletinOnce) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  std::string text;
  for (int block = 0; block < 16; ++block) {
    text += block % 2 == 0 ? "13001: BIRD-1 part\r\n" : "21002: BIRD-2 part\r\n";
    for (int i = 0; i < 5000; ++i) {
      text += ":     line " + std::to_string(i) + " " + std::string(52, 'y') + "\r\n";
    }
  }
  ASSERT_GT(text.size(), kBatchBytes + kBatchBytes / 4);
  ScratchDir board;
  set_up_board(board, text);
  std::string bulletin_fd;
  uint64_t read_bytes = 0;
  int reads_at = 0;
  for (const std::string& line :
       testing::trace_syscalls(ORBNOTE_BINARY, {"b.txt"}, board.path(), "openat,read,pread64")) {
    const size_t result = line.rfind(" = ");
    ASSERT_NE(result, std::string::npos) << line;
    if (line.find("\"b.txt\"") != std::string::npos) {
      bulletin_fd = line.substr(result + 3);
      continue;
    }
    const std::string name = testing::syscall_name(line);
    if (bulletin_fd.empty() || line.rfind(name + "(" + bulletin_fd + ",", 0) != 0) continue;
    if (name == "read") read_bytes += std::stoull(line.substr(result + 3));
    if (name == "pread64") ++reads_at;
  }
  EXPECT_EQ(read_bytes, text.size());
  EXPECT_EQ(reads_at, 1);
}

}  // namespace
}  // namespace orbnote
