// The database update's failures and crash safety, reproduced for real
// against the built binary: file-system faults come from directories in the
// way, a file size limit, and strace's fault injection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "database/satel_record.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::run_child;
using testing::satel_record;
using testing::ScratchDir;

const std::string kOldDatabase =
    satel_record("BIRD-1", 13001, 145.5, 0x41) + satel_record("BIRD-2", 21002, 437.0, 0x42) +
    satel_record("BIRD-3", 24003, 435.0, 0x43) + satel_record("BIRD-4", 30004, 29.0, 0x44) +
    satel_record("BIRD-5", 30005, 28.0, 0x45);
const std::string kOldBackup = "the backup before";
const std::string kBulletin = "Beacon frequency:\r\n13001: BIRD-1 B145.870\r\n30005: X29.5\r\n";
constexpr char kHeader[] = "Updating SATEL.DAT data base:\n";
constexpr char kConsoleEnd[] =
    "Updating SATEL.DAT data base:\n"
    "BIRD-1             Object:  13001     Beacon frequency: 145.870\n"
    "BIRD-5             Object:  30005     Beacon frequency: 29.500\n";

// A board with the old database and backup and the bulletin.
void set_up_board(const ScratchDir& board) {
  board.write("SATEL.DAT", kOldDatabase);
  board.write("SATEL.BAK", kOldBackup);
  board.write("b.txt", kBulletin);
}

ChildResult run_board(const ScratchDir& board, const ChildOptions& options = {},
                      const std::string& program = ORBNOTE_BINARY) {
  return run_child(program, {"b.txt"}, board.path(), options);
}

// Whether `database` is the old database with the bulletin's two changes,
// made at a time within [from, to].
bool is_new_database(const std::string& database, int64_t from, int64_t to) {
  if (database.size() != kOldDatabase.size()) return false;
  const std::pair<size_t, double> changes[] = {{0, 145.87}, {4, 29.5}};
  std::string expected = kOldDatabase;
  for (auto [index, frequency] : changes) {
    SatelRecord record;
    std::copy_n(database.begin() + index * kSatelRecordSize, kSatelRecordSize,
                record.bytes().begin());
    if (record.update_time() < from || record.update_time() > to) return false;
    record.set_beacon_frequency(frequency);
    std::copy(record.bytes().begin(), record.bytes().end(),
              expected.begin() + index * kSatelRecordSize);
  }
  return database == expected;
}

// Whether `bytes` is the start of a copy of the old database: equal to it
// except in the two fields an update replaces.
bool is_copy_prefix(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t offset = i % kSatelRecordSize;
    const bool replaced =
        (offset >= kBeaconFrequencyOffset && offset < kBeaconFrequencyOffset + 8) ||
        (offset >= kUpdateTimeOffset && offset < kUpdateTimeOffset + 4);
    if (!replaced && bytes[i] != kOldDatabase[i]) return false;
  }
  return true;
}

// What the board holds afterwards: each database file is "old", "backup"
// (the old backup), "new", "partial", "empty", "directory" or "absent";
// `copy` is the backup's copy SATEL.BK$, written where links are refused.
struct Outcome {
  std::string dat, bak, fresh, copy = "absent";
  bool operator==(const Outcome& o) const {
    return dat == o.dat && bak == o.bak && fresh == o.fresh && copy == o.copy;
  }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{SATEL.DAT " << o.dat << ", SATEL.BAK " << o.bak << ", SATEL.$$$ " << o.fresh
            << ", SATEL.BK$ " << o.copy << "}";
}

std::string describe(const ScratchDir& board, const char* name, int64_t from, int64_t to) {
  if (!board.exists(name)) return "absent";
  std::optional<std::string> bytes = board.read(name);
  if (!bytes) return "directory";
  if (*bytes == kOldDatabase) return "old";
  if (*bytes == kOldBackup) return "backup";
  if (bytes->empty()) return "empty";
  if (is_new_database(*bytes, from, to)) return "new";
  if (bytes->size() < kOldDatabase.size() && is_copy_prefix(*bytes)) return "partial";
  return "unexpected";
}

Outcome outcome(const ScratchDir& board, int64_t from, int64_t to) {
  return {describe(board, "SATEL.DAT", from, to), describe(board, "SATEL.BAK", from, to),
          describe(board, "SATEL.$$$", from, to), describe(board, "SATEL.BK$", from, to)};
}

constexpr char kTraceSet[] = "openat,read,write,fsync,close,unlink,link,rename,fchmod,fchown";
// How a system that refuses hard links is played: link() fails with EPERM,
// as under protected hard links for a file of another user.
constexpr char kNoLinks[] = "inject=link:error=EPERM";

// One traced call: its name and its number among the calls of that name
// since the process started (strace's "when=" counts the same way).
struct Call {
  std::string name;
  int occurrence;
  std::string line;
};

// The calls a run on a fresh board makes (with `inject`'s faults), from the
// opening of SATEL.DAT on.
std::vector<Call> update_calls(const std::string& inject = "") {
  ScratchDir board;
  set_up_board(board);
  std::vector<std::string> lines =
      testing::trace_syscalls(ORBNOTE_BINARY, {"b.txt"}, board.path(), kTraceSet, inject);
  std::vector<Call> calls;
  std::map<std::string, int> seen;
  bool updating = false;
  for (const std::string& line : lines) {
    const std::string name = testing::syscall_name(line);
    const int occurrence = ++seen[name];
    if (line.find("\"SATEL.DAT\"") != std::string::npos) updating = true;
    if (updating) calls.push_back({name, occurrence, line});
  }
  return calls;
}

// The console up to the database update.
std::string console_before_update(const std::string& out) {
  return out.substr(0, out.find("Updating SATEL.DAT"));
}

TEST(SatelUpdateBinaryTest, Success) {
  ScratchDir board;
  set_up_board(board);
  const int64_t from = std::time(nullptr);
  ChildResult run = run_board(board);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, console_before_update(run.out) + kConsoleEnd + "3 lines processed\n");
  EXPECT_EQ(outcome(board, from, std::time(nullptr)), (Outcome{"new", "old", "absent"}));
}

// The rotation's calls on the database's names, as the system sees them
// ("link SATEL.DAT SATEL.BK$ = 0"): what a run pays for SATEL.BAK to be whole
// at every step.
TEST(SatelUpdateBinaryTest, TheRotationsCalls) {
  ScratchDir board;
  set_up_board(board);
  std::vector<std::string> calls;
  for (const std::string& line :
       testing::trace_syscalls(ORBNOTE_BINARY, {"b.txt"}, board.path(),
                               "link,linkat,rename,renameat,renameat2,unlink,unlinkat")) {
    std::string name = testing::syscall_name(line);
    for (const char* suffix : {"at2", "at"}) {
      const size_t at = name.rfind(suffix);
      if (at != std::string::npos && at + std::strlen(suffix) == name.size()) {
        name.erase(at);
        break;
      }
    }
    std::string call = name;
    for (size_t quote = line.find('"'); quote != std::string::npos;) {
      const size_t end = line.find('"', quote + 1);
      call += " " + line.substr(quote + 1, end - quote - 1);
      quote = line.find('"', end + 1);
    }
    const size_t result = line.rfind(" = ");
    call += line.substr(result, line.find(' ', result + 4) - result);
    if (call.find(" SATEL.") != std::string::npos) calls.push_back(call);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "unlink SATEL.$$$ = -1",
                       "link SATEL.DAT SATEL.BK$ = 0",
                       "rename SATEL.BK$ SATEL.BAK = 0",
                       "unlink SATEL.BK$ = -1",
                       "rename SATEL.$$$ SATEL.DAT = 0",
                   }));
  EXPECT_EQ(board.read("SATEL.BAK"), kOldDatabase);
}

// Each row: how the fault is made, the standard error line, which file
// holds which database afterwards, and what the update printed.
TEST(SatelUpdateBinaryTest, EveryFailureLeavesADatabase) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  struct Case {
    const char* description;
    const char* make_dir;  // a directory in the way, or null
    int64_t file_size_limit;
    // A strace -e expression, or null; "read" asks for an error on the
    // first read of SATEL.DAT, "create" on the creation of SATEL.$$$.
    const char* inject;
    const char* err;
    Outcome after;
    std::string console;  // what the update printed
  } cases[] = {
      {"a directory SATEL.$$$ stops the update",
       "SATEL.$$$",
       -1,
       nullptr,
       "orbnote: cannot delete SATEL.$$$: Is a directory\n",
       {"old", "backup", "directory"},
       ""},
      {"SATEL.$$$ cannot be created",
       nullptr,
       -1,
       "create",
       "orbnote: cannot create SATEL.$$$: Permission denied\n",
       {"old", "backup", "absent"},
       ""},
      {"a record read fails",
       nullptr,
       -1,
       "read",
       "orbnote: cannot read SATEL.DAT: Input/output error\n",
       {"old", "backup", "empty"},
       kHeader},
      {"the disk fills while copying",
       nullptr,
       300,
       nullptr,
       "orbnote: cannot write SATEL.$$$: File too large\n",
       {"old", "backup", "partial"},
       kConsoleEnd},
      {"SATEL.$$$ cannot take the old mode",
       nullptr,
       -1,
       "inject=fchmod:error=EIO",
       "orbnote: cannot set the mode of SATEL.$$$: Input/output error\n",
       {"old", "backup", "new"},
       kConsoleEnd},
      {"SATEL.$$$ cannot be synced",
       nullptr,
       -1,
       "inject=fsync:error=EIO:when=1",
       "orbnote: cannot sync SATEL.$$$: Input/output error\n",
       {"old", "backup", "new"},
       kConsoleEnd},
      {"SATEL.BAK cannot be replaced",
       "SATEL.BAK/keep",
       -1,
       nullptr,
       "orbnote: cannot rename SATEL.BK$ to SATEL.BAK: Is a directory\n",
       {"old", "directory", "new"},
       kConsoleEnd},
      {"SATEL.BK$ cannot be linked",
       nullptr,
       -1,
       "inject=link:error=EIO",
       "orbnote: cannot link SATEL.DAT to SATEL.BK$: Input/output error\n",
       {"old", "backup", "new"},
       kConsoleEnd},
      {"a leftover SATEL.BK$ cannot be deleted",
       "SATEL.BK$",
       -1,
       nullptr,
       "orbnote: cannot delete SATEL.BK$: Is a directory\n",
       {"old", "backup", "new", "directory"},
       kConsoleEnd},
      {"SATEL.$$$ cannot take the name",
       nullptr,
       -1,
       "inject=rename:error=EIO:when=2",
       "orbnote: cannot rename SATEL.$$$ to SATEL.DAT: Input/output error\n",
       {"old", "old", "new"},
       kConsoleEnd},
      {"links refused: SATEL.BAK is a copy",
       nullptr,
       -1,
       kNoLinks,
       "",
       {"new", "old", "absent"},
       kConsoleEnd},
      {"links across devices: SATEL.BAK is a copy",
       nullptr,
       -1,
       "inject=link:error=EXDEV",
       "",
       {"new", "old", "absent"},
       kConsoleEnd},
      {"a file system without links: SATEL.BAK is a copy",
       nullptr,
       -1,
       "inject=link:error=EOPNOTSUPP",
       "",
       {"new", "old", "absent"},
       kConsoleEnd},
      {"links refused: a leftover copy is replaced",
       "SATEL.BK$",
       -1,
       kNoLinks,
       "orbnote: cannot delete SATEL.BK$: Is a directory\n",
       {"old", "backup", "new", "directory"},
       kConsoleEnd},
      {"links refused: the copy cannot be synced",
       nullptr,
       -1,
       "inject=link:error=EPERM;inject=fsync:error=EIO:when=2",
       "orbnote: cannot sync SATEL.BK$: Input/output error\n",
       {"old", "backup", "new"},
       kConsoleEnd},
      {"links refused: the copy cannot take the name",
       nullptr,
       -1,
       "inject=link:error=EPERM;inject=rename:error=EIO:when=1",
       "orbnote: cannot rename SATEL.BK$ to SATEL.BAK: Input/output error\n",
       {"old", "backup", "new"},
       kConsoleEnd},
      {"links refused: SATEL.$$$ cannot take the name",
       nullptr,
       -1,
       "inject=link:error=EPERM;inject=rename:error=EIO:when=2",
       "orbnote: cannot rename SATEL.$$$ to SATEL.DAT: Input/output error\n",
       {"old", "old", "new"},
       kConsoleEnd},
      {"the directory cannot be synced",
       nullptr,
       -1,
       "inject=fsync:error=EIO:when=2",
       "orbnote: cannot sync .: Input/output error; the documents and the database are "
       "complete: do not run the bulletin again\n",
       {"new", "old", "absent"},
       kConsoleEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ScratchDir board;
    set_up_board(board);
    if (c.make_dir != nullptr) {
      if (std::string(c.make_dir).rfind("SATEL.BAK", 0) == 0) {
        std::remove(board.path("SATEL.BAK").c_str());
      }
      board.make_dir(c.make_dir);
    }
    ChildOptions options;
    options.file_size_limit = c.file_size_limit;
    if (c.inject != nullptr) options.strace_expression = c.inject;
    if (options.strace_expression == "read" || options.strace_expression == "create") {
      const bool read = options.strace_expression == "read";
      for (const Call& call : update_calls()) {
        if (read ? call.name == "read"
                 : call.name == "openat" && call.line.find("SATEL.$$$") != std::string::npos) {
          options.strace_expression = "inject=" + call.name +
                                      ":error=" + (read ? "EIO" : "EACCES") +
                                      ":when=" + std::to_string(call.occurrence);
          break;
        }
      }
    }
    const int64_t from = std::time(nullptr);
    ChildResult run = run_board(board, options);
    const bool fails = *c.err != '\0';
    EXPECT_EQ(run.exit_status, fails ? 1 : 0);
    EXPECT_EQ(run.err, c.err);
    const std::string before = console_before_update(run.out);
    EXPECT_EQ(run.out, before + c.console + (fails ? "" : "3 lines processed\n"));
    EXPECT_EQ(outcome(board, from, std::time(nullptr)), c.after);
  }
}

// The process is killed at each file-system call of the update in turn,
// with hard links allowed and refused. After every kill SATEL.DAT is the
// old or the new database and SATEL.BAK the old one or the one before, byte
// for byte, and a rerun of the same bulletin succeeds with the new one.
TEST(SatelUpdateBinaryTest, KilledAtAnyCall) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  for (const std::string& links : {std::string(), std::string(kNoLinks)}) {
    SCOPED_TRACE(links.empty() ? "hard links" : "links refused");
    const std::vector<Call> calls = update_calls(links);
    ASSERT_GT(calls.size(), 10u);
    for (const Call& call : calls) {
      SCOPED_TRACE(call.line);
      ScratchDir board;
      set_up_board(board);
      ChildOptions options;
      // The refused link itself is killed with its refusal.
      const bool refused_link = !links.empty() && call.name == "link";
      options.strace_expression = (refused_link || links.empty() ? "" : links + ";") +
                                  "inject=" + call.name + (refused_link ? ":error=EPERM" : "") +
                                  ":signal=SIGKILL:when=" + std::to_string(call.occurrence);
      const int64_t from = std::time(nullptr);
      ChildResult killed = run_board(board, options);
      EXPECT_EQ(killed.signal, SIGKILL);
      const std::string dat = describe(board, "SATEL.DAT", from, std::time(nullptr));
      EXPECT_TRUE(dat == "old" || dat == "new") << dat;
      // SATEL.BAK is a whole database at every step: the one before, or
      // the old one.
      const std::string bak = describe(board, "SATEL.BAK", from, std::time(nullptr));
      EXPECT_TRUE(bak == "old" || bak == "backup") << bak;

      ChildOptions rerun_options;
      rerun_options.strace_expression = links;
      const int64_t rerun_from = std::time(nullptr);
      ChildResult rerun = run_board(board, rerun_options);
      EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
      EXPECT_EQ(describe(board, "SATEL.DAT", rerun_from, std::time(nullptr)), "new");
      EXPECT_FALSE(board.exists("SATEL.$$$"));
      EXPECT_FALSE(board.exists("SATEL.BK$"));
    }
  }
}

// A SATEL.DAT past 2 GiB (its records followed by a sparse hole of zero
// bytes, in whole records) is a database like any other: the run opens it
// and copies it, until here a file size limit stops the copy, and the run
// fails and says why. A 32-bit file offset cannot open it: the run said
// "SATEL.DAT file not found" and ended with exit status 0.
TEST(SatelUpdateBinaryTest, DatabasePastTwoGibibytes) {
  ScratchDir board;
  set_up_board(board);
  const uint64_t size = ((uint64_t{1} << 31) / kSatelRecordSize + 1) * kSatelRecordSize;
  std::error_code error;
  std::filesystem::resize_file(board.path("SATEL.DAT"), size, error);
  if (error) {
    GTEST_SKIP() << "the scratch directory's file system holds no sparse file past 2 GiB: "
                 << error.message();
  }
  ChildOptions options;
  options.file_size_limit = 64 * 1024;
  ChildResult run = run_board(board, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "orbnote: cannot write SATEL.$$$: File too large\n");
  EXPECT_EQ(run.out, console_before_update(run.out) + kConsoleEnd);
  EXPECT_EQ(std::filesystem::file_size(board.path("SATEL.DAT")), size);
  EXPECT_EQ(board.read("SATEL.BAK"), kOldBackup);
}

// The new SATEL.DAT is the old one's successor: its permission bits, and
// its owner and group where the process may set them (as root: always).
TEST(SatelUpdateBinaryTest, KeepsTheDatabaseIdentity) {
  struct Case {
    mode_t mode;
    bool other_owner;  // owned by nobody:nogroup, when run as root
  } cases[] = {{0640, false}, {0444, false}, {0600, true}, {0664, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.other_owner ? " nobody" : ""));
    if (c.other_owner && geteuid() != 0) continue;  // only root may give a file away
    ScratchDir board;
    set_up_board(board);
    const std::string dat = board.path("SATEL.DAT");
    const uid_t uid = c.other_owner ? 65534 : geteuid();
    const gid_t gid = c.other_owner ? 65534 : getegid();
    ASSERT_EQ(chown(dat.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(dat.c_str(), c.mode), 0);
    const int64_t from = std::time(nullptr);
    ChildResult run = run_board(board);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(outcome(board, from, std::time(nullptr)), (Outcome{"new", "old", "absent"}));
    struct stat info;
    ASSERT_EQ(lstat(dat.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(info.st_uid, uid);
    EXPECT_EQ(info.st_gid, gid);
    // A second run over the read-only pair of files succeeds just the same.
    EXPECT_EQ(run_board(board).exit_status, 0);
  }
}

// Whether the kernel refuses a user's hard link to a file it neither owns
// nor may write (fs.protected_hardlinks), and this process may act as
// another user to meet it.
bool can_meet_protected_hard_links() {
  std::ifstream setting("/proc/sys/fs/protected_hardlinks");
  int value = 0;
  return geteuid() == 0 && (setting >> value) && value == 1;
}

// The board's user runs on a SATEL.DAT of another owner: the system refuses
// SATEL.BAK as a second name, for real. The run succeeds with a copy, and
// killed at each step of the update SATEL.DAT is always old or new,
// SATEL.BAK whole, and a rerun never loses the new one.
TEST(SatelUpdateBinaryTest, ProtectedHardLinks) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  if (!can_meet_protected_hard_links()) {
    GTEST_SKIP() << "needs root and fs.protected_hardlinks = 1";
  }
  constexpr int64_t kUser = 65534;  // nobody:nogroup
  auto board_of_another_owner = [](const ScratchDir& board) {
    set_up_board(board);
    // The directory is the board user's to change; SATEL.DAT is root's.
    chmod(board.path().c_str(), 0777);
    chmod(board.path("SATEL.DAT").c_str(), 0644);
  };
  ChildOptions as_user;
  as_user.user = kUser;
  as_user.group = kUser;
  // The build tree may be closed to other users: the user runs a copy of
  // the program from a directory of its own reach.
  ScratchDir bin;
  chmod(bin.path().c_str(), 0755);
  const std::string program = bin.path("orbnote");
  std::filesystem::copy_file(ORBNOTE_BINARY, program);
  chmod(program.c_str(), 0755);
  {
    ScratchDir board;
    board_of_another_owner(board);
    const int64_t from = std::time(nullptr);
    ChildResult run = run_board(board, as_user, program);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(outcome(board, from, std::time(nullptr)), (Outcome{"new", "old", "absent"}));
    struct stat info;
    ASSERT_EQ(stat(board.path("SATEL.BAK").c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);  // a copy, not a second name
  }
  // The same calls as a run whose link() is refused by injection.
  for (const Call& call : update_calls(kNoLinks)) {
    SCOPED_TRACE(call.line);
    ScratchDir board;
    board_of_another_owner(board);
    ChildOptions options = as_user;
    options.strace_expression =
        "inject=" + call.name + ":signal=SIGKILL:when=" + std::to_string(call.occurrence);
    const int64_t from = std::time(nullptr);
    ChildResult killed = run_board(board, options, program);
    EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
    const std::string dat = describe(board, "SATEL.DAT", from, std::time(nullptr));
    EXPECT_TRUE(dat == "old" || dat == "new") << dat;
    const std::string bak = describe(board, "SATEL.BAK", from, std::time(nullptr));
    EXPECT_TRUE(bak == "old" || bak == "backup") << bak;
    const int64_t rerun_from = std::time(nullptr);
    ChildResult rerun = run_board(board, as_user, program);
    EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
    EXPECT_EQ(describe(board, "SATEL.DAT", rerun_from, std::time(nullptr)), "new");
    EXPECT_FALSE(board.exists("SATEL.$$$"));
    EXPECT_FALSE(board.exists("SATEL.BK$"));
  }
}

}  // namespace
}  // namespace orbnote
