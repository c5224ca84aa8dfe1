// The built binary on boards and consoles as an unlucky operator or an
// adversary leaves them: closed standard descriptors, leftover links,
// files that are not files, a console that fails. Each run has a timeout,
// and afterwards every entry of the board is checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/satel_record.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::run_child;
using testing::satel_record;
using testing::ScratchDir;
using Output = ChildOptions::Output;

constexpr char kTitle[] =
    "ORBNOTE files and beacon frequency update program\n"
    "for VARNO packet BBS\n"
    "Version 2.0 - March 1995 - Ostrevin\n";
constexpr int kRecords = 25;
constexpr int kChanged = 20;  // more than fill the console's first piece of text

std::string old_database() {
  std::string db;
  for (int i = 0; i < kRecords; ++i) {
    db += satel_record("BIRD-" + std::to_string(i), 10000 + i, 100.0 + i,
                       static_cast<uint8_t>(0x40 + i));
  }
  return db;
}

// The bulletin changes the first kChanged records to 200 + i.
std::string bulletin() {
  std::string text = "Beacon frequency:\r\n";
  for (int i = 0; i < kChanged; ++i) {
    text += std::to_string(10000 + i) + ": X" + std::to_string(200 + i) + "\r\n";
  }
  return text;
}

// The warning of a run of bulletin() on a board without SATEL.DAT.
const std::string kNoDatabase =
    "orbnote: SATEL.DAT: warning: not found: " + std::to_string(kChanged) +
    " beacon entries of the bulletin are not stored (a run stores frequencies only in the records "
    "of an existing SATEL.DAT)\n"
    "orbnote: 1 warning\n";

std::string console_update() {
  std::string text = "Updating SATEL.DAT data base:\n";
  for (int i = 0; i < kChanged; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%-17s  Object: %6d     Beacon frequency: %5.3f\n",
                  ("BIRD-" + std::to_string(i)).c_str(), 10000 + i, 200.0 + i);
    text += line;
  }
  return text;
}

// Whether `bytes` is the old database with the bulletin's changes, made at
// a time within [from, to].
bool is_new_database(const std::string& bytes, int64_t from, int64_t to) {
  const std::string old = old_database();
  if (bytes.size() != old.size()) return false;
  std::string expected = old;
  for (int i = 0; i < kChanged; ++i) {
    SatelRecord changed;
    std::copy_n(bytes.begin() + i * kSatelRecordSize, kSatelRecordSize, changed.bytes().begin());
    if (changed.update_time() < from || changed.update_time() > to) return false;
    SatelRecord record;
    std::copy_n(old.begin() + i * kSatelRecordSize, kSatelRecordSize, record.bytes().begin());
    record.set_beacon_frequency(200.0 + i);
    record.set_update_time(changed.update_time());
    std::copy(record.bytes().begin(), record.bytes().end(),
              expected.begin() + i * kSatelRecordSize);
  }
  return bytes == expected;
}

constexpr char kNew[] = "<the new database>";

// Every entry of the board and below: a regular file's bytes (kNew when it is the new
// database), "<fifo>", "<directory>", or "-> target" for a symbolic link.
std::map<std::string, std::string> entries(const ScratchDir& board, int64_t from, int64_t to) {
  std::map<std::string, std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(board.path())) {
    const std::string name = entry.path().lexically_relative(board.path()).string();
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      found[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_fifo(status)) {
      found[name] = "<fifo>";
    } else if (fs::is_directory(status)) {
      found[name] = "<directory>";
    } else {
      const std::string bytes = *board.read(name);
      found[name] = is_new_database(bytes, from, to) ? kNew : bytes;
    }
  }
  return found;
}

TEST(BoardStatesBinaryTest, NothingAroundTheRunCostsTheDatabase) {
  const std::string old = old_database();
  const std::string outside = "a file outside the board\n";
  const std::string complete =
      "; the documents and the database are complete: do not run the bulletin again\n";
  struct Case {
    const char* description;
    std::function<void(const ScratchDir&)> set_up;  // after SATEL.DAT, SATEL.BAK, b.txt
    Output out;
    bool close_stdin, close_stderr;
    int exit_status;
    std::string err;
    std::string console;                       // after the run stamp, when the console is captured
    std::map<std::string, std::string> after;  // besides b.txt
  };
  const std::string updated = console_update() + "21 lines processed\n";
  const std::map<std::string, std::string> rotated{{"SATEL.DAT", kNew}, {"SATEL.BAK", old}};
  auto with = [&](std::map<std::string, std::string> files,
                  std::map<std::string, std::string> more) {
    for (auto& [name, bytes] : more) files[name] = bytes;
    return files;
  };
  const std::string symlink_err =
      "orbnote: SATEL.DAT is a symbolic link: replace the link by the file it points to\n";
  const Case cases[] = {
      {"standard output closed", nullptr, Output::kClosed, false, false, 0, "", "", rotated},
      {"standard input closed", nullptr, Output::kCaptured, true, false, 0, "", updated, rotated},
      {"standard error closed", nullptr, Output::kCaptured, false, true, 0, "", updated, rotated},
      {"all three closed", nullptr, Output::kClosed, true, true, 0, "", "", rotated},
      {"SATEL.$$$ a hard link to SATEL.DAT",
       [](const ScratchDir& b) { fs::create_hard_link(b.path("SATEL.DAT"), b.path("SATEL.$$$")); },
       Output::kCaptured, false, false, 0, "", updated, rotated},
      {"SATEL.$$$ a symbolic link to SATEL.DAT",
       [](const ScratchDir& b) { fs::create_symlink("SATEL.DAT", b.path("SATEL.$$$")); },
       Output::kCaptured, false, false, 0, "", updated, rotated},
      {"SATEL.$$$ a symbolic link out of the board",
       [&](const ScratchDir& b) {
         b.make_dir("elsewhere");
         b.write("elsewhere/file", outside);
         fs::create_symlink("elsewhere/file", b.path("SATEL.$$$"));
       },
       Output::kCaptured, false, false, 0, "", updated,
       with(rotated, {{"elsewhere", "<directory>"}, {"elsewhere/file", outside}})},
      {"SATEL.DAT a symbolic link to /dev/zero",
       [](const ScratchDir& b) {
         fs::remove(b.path("SATEL.DAT"));
         fs::create_symlink("/dev/zero", b.path("SATEL.DAT"));
       },
       Output::kCaptured,
       false,
       false,
       1,
       symlink_err,
       "",
       {{"SATEL.DAT", "-> /dev/zero"}, {"SATEL.BAK", "backup"}}},
      {"SATEL.DAT a symbolic link to the database",
       [&](const ScratchDir& b) {
         fs::rename(b.path("SATEL.DAT"), b.path("DB.DAT"));
         fs::create_symlink("DB.DAT", b.path("SATEL.DAT"));
         b.write("SATEL.$$$", "left over");
       },
       Output::kCaptured,
       false,
       false,
       1,
       symlink_err,
       "",
       {{"SATEL.DAT", "-> DB.DAT"},
        {"DB.DAT", old},
        {"SATEL.BAK", "backup"},
        {"SATEL.$$$", "left over"}}},
      {"SATEL.DAT missing, SATEL.$$$ holding data",
       [&](const ScratchDir& b) { fs::rename(b.path("SATEL.DAT"), b.path("SATEL.$$$")); },
       Output::kCaptured,
       false,
       false,
       0,
       kNoDatabase.substr(0, kNoDatabase.find('\n') + 1) +
           "orbnote: SATEL.$$$ may hold an interrupted run's database: to put it back, rename "
           "SATEL.$$$ to SATEL.DAT\n"
           "orbnote: 1 warning\n",
       "SATEL.DAT file not found\n21 lines processed\n",
       {{"SATEL.$$$", old}, {"SATEL.BAK", "backup"}}},
      {"standard output /dev/full", nullptr, Output::kFull, false, false, 1,
       "orbnote: cannot write standard output: No space left on device" + complete, "", rotated},
      {"standard output a closed pipe", nullptr, Output::kClosedPipe, false, false, 1,
       "orbnote: cannot write standard output: Broken pipe" + complete, "", rotated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ScratchDir board;
    board.write("SATEL.DAT", old);
    board.write("SATEL.BAK", "backup");
    board.write("b.txt", bulletin());
    if (c.set_up) c.set_up(board);
    ChildOptions options;
    options.out = c.out;
    options.close_stdin = c.close_stdin;
    options.close_stderr = c.close_stderr;
    options.timeout_seconds = 20;
    // A run that copies a device without end stops at this size.
    options.file_size_limit = 1 << 20;
    const int64_t from = std::time(nullptr);
    ChildResult run = run_child(ORBNOTE_BINARY, {"b.txt"}, board.path(), options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.err, c.close_stderr ? "" : c.err);
    if (c.out == Output::kCaptured) {
      // The title, the run stamp's two lines, then what the row expects.
      const size_t stamp_end = run.out.find('\n', sizeof kTitle);
      EXPECT_EQ(run.out.compare(0, sizeof kTitle - 1, kTitle), 0) << run.out;
      EXPECT_EQ(stamp_end == std::string::npos ? run.out : run.out.substr(stamp_end + 1),
                c.console);
    } else {
      EXPECT_EQ(run.out, "");
    }
    std::map<std::string, std::string> expected = c.after;
    expected["b.txt"] = bulletin();
    EXPECT_EQ(entries(board, from, std::time(nullptr)), expected);
  }
}

// strace's expression that fails the run's open of SATEL.DAT with `error`,
// counted on a run of a board like the test's.
std::string fail_database_open(const std::string& error) {
  ScratchDir board;
  board.write("SATEL.DAT", old_database());
  board.write("SATEL.BAK", "backup");
  board.write("b.txt", bulletin());
  const std::vector<std::string> calls =
      testing::trace_syscalls(ORBNOTE_BINARY, {"b.txt"}, board.path(), "openat");
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].find("\"SATEL.DAT\"") != std::string::npos) {
      return "inject=openat:error=" + error + ":when=" + std::to_string(i + 1);
    }
  }
  return "";
}

// A SATEL.DAT that is there but cannot be opened is no missing database:
// the console says "not found" as for one, and the run stops with the reason
// and exit status 1, the database files as they were. Only a SATEL.DAT that
// is not there lets the run end well.
TEST(BoardStatesBinaryTest, DatabaseThatCannotBeOpened) {
  const std::string old = old_database();
  struct Case {
    const char* description;
    std::function<void(const ScratchDir&)> set_up;
    const char* error;  // for the run's open of SATEL.DAT, by strace, or null
    int exit_status;
    std::string err;
    std::map<std::string, std::string> after;  // besides b.txt and SATEL.BAK
  };
  auto replace_database = [](std::function<void(const std::string&)> make) {
    return [make](const ScratchDir& b) {
      fs::remove(b.path("SATEL.DAT"));
      make(b.path("SATEL.DAT"));
    };
  };
  const Case cases[] = {
      {"a FIFO",
       replace_database([](const std::string& p) { mkfifo(p.c_str(), 0644); }),
       nullptr,
       1,
       "orbnote: cannot open SATEL.DAT: not a regular file\n",
       {{"SATEL.DAT", "<fifo>"}}},
      {"a directory",
       replace_database([](const std::string& p) { fs::create_directory(p); }),
       nullptr,
       1,
       "orbnote: cannot open SATEL.DAT: not a regular file\n",
       {{"SATEL.DAT", "<directory>"}}},
      {"no permission",
       nullptr,
       "EACCES",
       1,
       "orbnote: cannot open SATEL.DAT: Permission denied\n",
       {{"SATEL.DAT", old}}},
      {"a read error",
       nullptr,
       "EIO",
       1,
       "orbnote: cannot open SATEL.DAT: Input/output error\n",
       {{"SATEL.DAT", old}}},
      {"not there", replace_database([](const std::string&) {}), nullptr, 0, kNoDatabase, {}},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ChildOptions options;
    options.timeout_seconds = 20;
    if (c.error != nullptr) {
      if (!testing::emulator_command().empty()) {
        skipped = true;
        continue;
      }
      options.strace_expression = fail_database_open(c.error);
      ASSERT_NE(options.strace_expression, "");
    }
    ScratchDir board;
    board.write("SATEL.DAT", old);
    board.write("SATEL.BAK", "backup");
    board.write("b.txt", bulletin());
    if (c.set_up) c.set_up(board);
    ChildResult run = run_child(ORBNOTE_BINARY, {"b.txt"}, board.path(), options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.err, c.err);
    const size_t stamp_end = run.out.find('\n', sizeof kTitle);
    ASSERT_NE(stamp_end, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(stamp_end + 1),
              std::string("SATEL.DAT file not found\n") +
                  (c.exit_status == 0 ? "21 lines processed\n" : ""));
    std::map<std::string, std::string> expected = c.after;
    expected["b.txt"] = bulletin();
    expected["SATEL.BAK"] = "backup";
    EXPECT_EQ(entries(board, 0, 0), expected);
  }
  if (skipped) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
}

}  // namespace
}  // namespace orbnote
