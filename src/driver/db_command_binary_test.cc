// orbnote-db as a whole program on boards that are not tidy: output that
// cannot be written, files that are not files, a run holding the board, and
// changes the run would not be allowed to make. Each child has a timeout, so
// that a hang is a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::run_child;
using testing::RunningChild;
using testing::satel_record;
using testing::ScratchDir;
using testing::start_child;
using testing::wait_children;
using Output = ChildOptions::Output;

constexpr int kTimeout = 20;
constexpr char kWaiting[] = "orbnote-db: waiting for a run in this directory to finish\n";
constexpr char kRunWaiting[] = "orbnote: waiting for another run or orbnote-db in this directory\n";

ChildOptions with(Output out) {
  ChildOptions options;
  options.out = out;
  options.timeout_seconds = kTimeout;
  return options;
}

ChildResult run_db(const ScratchDir& board, const std::vector<std::string>& args,
                   const ChildOptions& options = with(Output::kCaptured),
                   const std::string& program = ORBNOTE_DB_BINARY) {
  return run_child(program, args, board.path(), options);
}

void fill_board(const ScratchDir& board) {
  const std::string database =
      satel_record("BIRD-1", 13001, 145.8) + satel_record("BIRD-2", 21002, 437.1);
  board.write("SATEL.DAT", database);
  board.write("SATEL.BAK",
              satel_record("BIRD-1", 13001, 145.5) + satel_record("BIRD-2", 21002, 437.1));
  board.write("b.txt", "13001: a block\nBeacon frequency:\n13001: BIRD-1 B145.9\n");
}

const std::vector<std::vector<std::string>> kCommands = {
    {"list"}, {"list", "--csv"}, {"show", "13001"}, {"check"}, {"diff"}, {"preview", "b.txt"},
};

TEST(DbBinaryTest, OutputThatCannotBeWritten) {
  ScratchDir board;
  fill_board(board);
  board.write("SATEL.$$$", "");  // a finding, so that check has a line to write
  for (const auto& args : kCommands) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ChildResult full = run_db(board, args, with(Output::kFull));
    EXPECT_FALSE(full.timed_out);
    EXPECT_EQ(full.exit_status, 2);
    EXPECT_EQ(full.err, "orbnote-db: cannot write standard output: No space left on device\n");
    // A reader that has gone: quietly, by SIGPIPE or by the write's EPIPE.
    ChildResult gone = run_db(board, args, with(Output::kClosedPipe));
    EXPECT_TRUE(gone.signal == SIGPIPE || gone.exit_status == 2) << gone.exit_status;
    EXPECT_EQ(gone.err, "");
    // With SIGPIPE ignored, as a script may start it: the same, by EPIPE.
    ChildOptions ignoring = with(Output::kClosedPipe);
    ignoring.ignore_sigpipe = true;
    ChildResult quiet = run_db(board, args, ignoring);
    EXPECT_EQ(quiet.signal, 0);
    EXPECT_EQ(quiet.exit_status, 2);
    EXPECT_EQ(quiet.err, "");
  }
}

TEST(DbBinaryTest, FilesThatAreNotFiles) {
  struct Case {
    const char* what;
    std::string name;  // made a FIFO, or a link to /dev/zero
    bool fifo;
    std::vector<std::string> args;
    int status;
    std::string out;  // for a finding
    std::string err;
  };
  const std::vector<Case> cases = {
      {"list a FIFO",
       "SATEL.DAT",
       true,
       {"list"},
       2,
       "",
       "orbnote-db: SATEL.DAT: not a regular file\n"},
      {"list a device",
       "SATEL.DAT",
       false,
       {"list"},
       2,
       "",
       "orbnote-db: SATEL.DAT: not a regular file\n"},
      {"show a FIFO",
       "SATEL.DAT",
       true,
       {"show", "1"},
       2,
       "",
       "orbnote-db: SATEL.DAT: not a regular file\n"},
      {"check a FIFO",
       "SATEL.DAT",
       true,
       {"check"},
       2,
       "",
       "orbnote-db: SATEL.DAT: not a regular file\n"},
      {"diff a FIFO backup",
       "SATEL.BAK",
       true,
       {"diff"},
       2,
       "",
       "orbnote-db: SATEL.BAK: not a regular file\n"},
      {"a named FIFO",
       "x.dat",
       true,
       {"list", "x.dat"},
       2,
       "",
       "orbnote-db: x.dat: not a regular file\n"},
      {"check a FIFO backup",
       "SATEL.BAK",
       true,
       {"check"},
       1,
       "SATEL.BAK: not a regular file: every run that updates beacon frequencies stops on it; "
       "move it away\n",
       ""},
      {"check a FIFO new database",
       "SATEL.$$$",
       true,
       {"check"},
       1,
       "SATEL.$$$: left over from a run that stopped before it replaced SATEL.DAT: the next run "
       "that updates beacon frequencies deletes it (if SATEL.DAT is lost, rename SATEL.$$$ to "
       "SATEL.DAT first)\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    fill_board(board);
    std::filesystem::remove(board.path(c.name));
    if (c.fifo) {
      ASSERT_EQ(mkfifo(board.path(c.name).c_str(), 0666), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", board.path(c.name));
    }
    ChildResult result = run_db(board, c.args);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// The test holds the board's run lock as a run does; what orbnote-db sees
// meanwhile is what the "run" leaves when it lets go, never its middle.
TEST(DbBinaryTest, WaitsForARunAndARunWaitsForIt) {
  ScratchDir board;
  fill_board(board);
  platform::DirectoryLock run;
  ASSERT_TRUE(run.acquire(board.path(), nullptr).ok());
  // The middle of a run: the new database written, the backup gone.
  board.write("SATEL.$$$", "half");
  std::filesystem::remove(board.path("SATEL.BAK"));
  std::vector<RunningChild> readers;
  const std::vector<std::vector<std::string>> commands = {
      {"check"}, {"diff"}, {"list"}, {"show", "13001"}};
  for (const auto& args : commands) {
    readers.push_back(start_child(ORBNOTE_DB_BINARY, args, board.path(), with(Output::kCaptured)));
  }
  for (RunningChild& reader : readers) ASSERT_TRUE(reader.wait_for_err(kWaiting, kTimeout));
  // The run ends: the files as a finished run leaves them, BIRD-1 on a new
  // frequency.
  std::filesystem::rename(board.path("SATEL.$$$"), board.path("SATEL.BAK"));
  board.write("SATEL.BAK",
              satel_record("BIRD-1", 13001, 145.8) + satel_record("BIRD-2", 21002, 437.1));
  board.write("SATEL.NEW",
              satel_record("BIRD-1", 13001, 146.25) + satel_record("BIRD-2", 21002, 437.1));
  std::filesystem::rename(board.path("SATEL.NEW"), board.path("SATEL.DAT"));
  run.release();
  std::vector<ChildResult> done = wait_children(readers);
  for (size_t i = 0; i < done.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    EXPECT_EQ(done[i].exit_status, commands[i][0] == "diff" ? 1 : 0) << done[i].err;
    EXPECT_EQ(done[i].err, kWaiting);
    // What they report is the board as the run left it.
    if (commands[i][0] != "check") {
      EXPECT_NE(done[i].out.find("146.250"), std::string::npos) << done[i].out;
    }
  }
  EXPECT_EQ(done[0].out, "");

  // Readers share the lock: one held shared lets the next read at once,
  // and a run waits for them.
  platform::DirectoryLock reader;
  ASSERT_TRUE(reader.acquire(board.path(), nullptr, platform::LockMode::kShared).ok());
  ChildResult list = run_db(board, {"list"});
  EXPECT_EQ(list.exit_status, 0);
  EXPECT_EQ(list.err, "");
  ChildOptions options = with(Output::kCaptured);
  RunningChild writer = start_child(ORBNOTE_BINARY, {"b.txt"}, board.path(), options);
  ASSERT_TRUE(writer.wait_for_err(kRunWaiting, kTimeout));
  EXPECT_EQ(board.read("13001.SAT"), std::nullopt);
  reader.release();
  std::vector<RunningChild> writers;
  writers.push_back(std::move(writer));
  EXPECT_EQ(wait_children(writers)[0].exit_status, 0);
  EXPECT_TRUE(board.exists("13001.SAT"));
}

// A run that waits for a reader is not overtaken by the readers that come
// after it: they wait for it, and then report the board as it left it.
TEST(DbBinaryTest, LaterReadersWaitBehindAWaitingRun) {
  ScratchDir board;
  fill_board(board);
  platform::DirectoryLock earlier;  // a reader that came first
  ASSERT_TRUE(earlier.acquire(board.path(), nullptr, platform::LockMode::kShared).ok());
  std::vector<RunningChild> run;
  run.push_back(start_child(ORBNOTE_BINARY, {"b.txt"}, board.path(), with(Output::kCaptured)));
  ASSERT_TRUE(run[0].wait_for_err(kRunWaiting, kTimeout));
  std::vector<RunningChild> readers;
  const std::vector<std::vector<std::string>> commands = {{"list"}, {"show", "13001"}};
  for (const auto& args : commands) {
    readers.push_back(start_child(ORBNOTE_DB_BINARY, args, board.path(), with(Output::kCaptured)));
  }
  for (RunningChild& reader : readers) ASSERT_TRUE(reader.wait_for_err(kWaiting, kTimeout));
  earlier.release();
  std::vector<ChildResult> ran = wait_children(run);
  EXPECT_EQ(ran[0].exit_status, 0) << ran[0].err;
  std::vector<ChildResult> done = wait_children(readers);
  for (size_t i = 0; i < done.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    EXPECT_EQ(done[i].exit_status, 0) << done[i].err;
    EXPECT_EQ(done[i].err, kWaiting);
    EXPECT_NE(done[i].out.find("145.900"), std::string::npos) << done[i].out;
  }
}

// A reader whose output nobody takes (`orbnote-db list | less`, left open)
// stops on its full pipe without the board's lock: a run goes on at once,
// and the reader, once read, reports what it opened before the run.
TEST(DbBinaryTest, AReaderThatIsNotReadHoldsNoRun) {
  constexpr int kRecords = 3000;  // reports far larger than a pipe holds
  std::string database;
  std::string backup;
  std::string blocks;
  for (int i = 0; i < kRecords; ++i) {
    // Negative frequencies: a finding of check's per record.
    database += satel_record("BIRD", 13001 + i, -1.0 - i);
    backup += satel_record("BIRD", 13001 + i, 1.0 + i);
    blocks += std::to_string(20000 + i) + ": a block\n";
  }
  // Records that show shows, each in some 30 lines.
  for (int i = 0; i < kRecords / 10; ++i) database += satel_record("AGAIN", 13000, 1.0);
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"show", "13000"}, {"diff"}, {"check"}, {"preview", "big.txt"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    ScratchDir board;
    board.write("SATEL.DAT", database);
    board.write("SATEL.BAK", backup);
    board.write("b.txt", "Beacon frequency:\n13001: BIRD B145.9\n");
    board.write("big.txt", blocks + "Beacon frequency:\n13001: BIRD B145.9\n");
    std::vector<RunningChild> reader;
    reader.push_back(start_child(ORBNOTE_DB_BINARY, args, board.path(), with(Output::kCaptured)));
    // The reader has written more than a piece of its report: it is past
    // its look at the board, and soon stops on the full pipe.
    for (int i = 0; i < kTimeout * 100 && reader[0].unread_output() < 32 * 1024; ++i) {
      usleep(10 * 1000);
    }
    ASSERT_GE(reader[0].unread_output(), 32u * 1024);
    ChildResult run = run_child(ORBNOTE_BINARY, {"b.txt"}, board.path(), with(Output::kCaptured));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The preview holds the lock between two pieces of its report: the run
    // may wait for the next piece, never for the reader of the report.
    if (args[0] != "preview") {
      EXPECT_EQ(run.err, "");
    }
    std::vector<ChildResult> done = wait_children(reader);
    EXPECT_EQ(done[0].exit_status, args[0] == "diff" || args[0] == "check" ? 1 : 0) << done[0].err;
    if (args[0] == "list") {
      // The database it opened, not the run's.
      EXPECT_NE(done[0].out.find("-1.000"), std::string::npos);
      EXPECT_EQ(done[0].out.find("145.900"), std::string::npos);
    }
  }
}

// Whether the child `pid` sleeps in a call (it waits for something), as far
// as the system tells; where it does not (no /proc), after a moment.
bool sleeps_in_a_call(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    usleep(300 * 1000);
    return true;
  }
  std::string fields;
  std::getline(stat, fields);
  // "PID (COMMAND) STATE ...": the command may hold spaces and parentheses.
  const size_t close = fields.rfind(')');
  return close != std::string::npos && close + 2 < fields.size() && fields[close + 2] == 'S';
}

// A preview reads its bulletin before it takes the board's lock: one that
// waits for its bulletin's bytes (a FIFO with no writer yet, or one whose
// writer has not finished) lets a run go meanwhile, and then previews the
// board as that run left it.
TEST(DbBinaryTest, APreviewWaitingForItsBulletinHoldsNoRun) {
  struct Case {
    const char* what;
    std::string first_part;  // written before the run, the writer kept open; none: no writer
  };
  const std::vector<Case> cases = {
      {"a FIFO with no writer", ""},
      {"a FIFO whose writer has not finished", "13001: more\n"},
  };
  const std::string bulletin = "13001: more\nBeacon frequency:\n13001: BIRD-1 B146.25\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    fill_board(board);
    ASSERT_EQ(mkfifo(board.path("news").c_str(), 0600), 0);
    std::vector<RunningChild> preview;
    preview.push_back(
        start_child(ORBNOTE_DB_BINARY, {"preview", "news"}, board.path(), with(Output::kCaptured)));
    int writer = -1;
    if (c.first_part.empty()) {
      // The preview waits in its open of the FIFO.
      bool sleeping = false;
      for (int i = 0; i < kTimeout * 100 && !(sleeping = sleeps_in_a_call(preview[0].pid())); ++i) {
        usleep(10 * 1000);
      }
      ASSERT_TRUE(sleeping);
    } else {
      // A writer's open succeeds once the preview has the FIFO open.
      for (int i = 0; i < kTimeout * 100 && writer < 0; ++i) {
        writer = open(board.path("news").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) usleep(10 * 1000);
      }
      ASSERT_GE(writer, 0);
      ASSERT_EQ(write(writer, c.first_part.data(), c.first_part.size()),
                static_cast<ssize_t>(c.first_part.size()));
    }
    ChildResult run = run_child(ORBNOTE_BINARY, {"b.txt"}, board.path(), with(Output::kCaptured));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (writer < 0) writer = open(board.path("news").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string rest = bulletin.substr(c.first_part.size());
    EXPECT_EQ(write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(writer);
    std::vector<ChildResult> done = wait_children(preview);
    EXPECT_EQ(done[0].exit_status, 0) << done[0].err;
    EXPECT_EQ(done[0].err, "");
    // The board after the run: its document exists, its frequency is the old
    // one. (A block's bytes hold the stamp, whose length depends on the time.)
    const std::string& out = done[0].out;
    const std::string block = "  13001.SAT (existing): object 13001, line 1, 1 line, ";
    EXPECT_EQ(out.substr(0, 11 + block.size()), "Documents:\n" + block) << out;
    const std::string rest_of_report =
        " bytes appended\n"
        "Records:\n"
        "  BIRD-1: object 13001, 145.900 -> 146.250, line 3\n"
        "Warnings:\n"
        "  none\n";
    EXPECT_EQ(out.substr(out.find(' ', 11 + block.size()), rest_of_report.size()), rest_of_report)
        << out;
    // The copy previews as the file would.
    std::filesystem::remove(board.path("news"));
    board.write("news", bulletin);
    const std::string file = run_db(board, {"preview", "news"}).out;
    EXPECT_EQ(file.substr(file.find(" bytes appended")), out.substr(out.find(" bytes appended")));
  }
}

// A preview opens a FIFO bulletin once and keeps it open: a writer that
// found the preview as its reader never meets a FIFO with no reader
// (EPIPE), as it could if a first look opened the FIFO and closed it.
TEST(DbBinaryTest, APreviewHoldsItsFifoFromItsFirstOpen) {
  if (!testing::emulator_command().empty()) GTEST_SKIP() << testing::kCountedCallsUnderEmulator;
  ScratchDir board;
  fill_board(board);
  ASSERT_EQ(mkfifo(board.path("news").c_str(), 0600), 0);
  std::thread writer([&board] {
    const int fd = open(board.path("news").c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string bulletin = "13001: more\n";
    EXPECT_EQ(write(fd, bulletin.data(), bulletin.size()), static_cast<ssize_t>(bulletin.size()));
    close(fd);
  });
  const std::vector<std::string> opens =
      testing::trace_syscalls(ORBNOTE_DB_BINARY, {"preview", "news"}, board.path(), "openat");
  writer.join();
  std::vector<std::string> of_news;
  for (const std::string& call : opens) {
    if (call.find("\"news\"") != std::string::npos) of_news.push_back(call);
  }
  ASSERT_FALSE(of_news.empty());
  EXPECT_EQ(of_news[0].find("O_NONBLOCK"), std::string::npos) << of_news[0];
}

// A bulletin that is no regular file is read whole into a scratch file
// before the preview: a device that ends, one that never does (until the
// scratch file can take no more), and no place for the scratch file.
TEST(DbBinaryTest, PreviewOfABulletinThatIsNoFile) {
  ScratchDir scratch;
  struct Case {
    const char* what;
    std::string bulletin;
    std::string tmpdir;
    int status;
    std::string out_starts;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a device that ends at once", "/dev/null", scratch.path(), 0,
       "Documents:\n  none\nRecords:\n  none\nWarnings:\n  orbnote: /dev/null: warning: no "
       "documentation block and no beacon entry in 0 lines: nothing filed\n",
       ""},
      {"a device that never ends", "/dev/zero", scratch.path(), 2, "",
       "orbnote-db: cannot write a scratch file in " + scratch.path() + ": File too large\n"},
      {"no place for the scratch file", "/dev/null", scratch.path("missing"), 2, "",
       "orbnote-db: cannot create a scratch file in " + scratch.path("missing") +
           ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    fill_board(board);
    ChildOptions options = with(Output::kCaptured);
    options.environment = {"TMPDIR=" + c.tmpdir};
    options.file_size_limit = 1 << 20;
    ChildResult preview = run_db(board, {"preview", c.bulletin}, options);
    EXPECT_FALSE(preview.timed_out);
    EXPECT_EQ(preview.exit_status, c.status);
    EXPECT_EQ(preview.out.substr(0, c.out_starts.size()), c.out_starts);
    if (c.out_starts.empty()) {
      EXPECT_EQ(preview.out, "");
    }
    EXPECT_EQ(preview.err, c.err);
  }
}

// The board's files as another user meets them: the preview stops where
// that user's run stops, in its words, and the commands that cannot take
// the lock go on and say so.
TEST(DbBinaryTest, AsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user and to own its files";
  constexpr int64_t kUser = 65534;  // nobody:nogroup
  ChildOptions as_user = with(Output::kCaptured);
  as_user.user = kUser;
  as_user.group = kUser;
  // The build tree may be closed to other users: copies of the programs.
  ScratchDir bin;
  chmod(bin.path().c_str(), 0755);
  for (const char* program : {ORBNOTE_BINARY, ORBNOTE_DB_BINARY}) {
    const std::string copy = bin.path(std::filesystem::path(program).filename().string());
    std::filesystem::copy_file(program, copy);
    chmod(copy.c_str(), 0755);
  }
  struct Case {
    const char* what;
    mode_t directory_mode;
    std::string bulletin;
    std::string stop;            // the run's reason, without the board's path
    bool user_document = false;  // 13001.SAT is there for the user to write
  };
  const std::vector<Case> cases = {
      {"a board the user cannot write", 0755, "Beacon frequency:\n13001: BIRD-1 B145.9\n",
       "cannot create SATEL.$$$: Permission denied"},
      {"a sticky board whose SATEL.BAK is another user's", 01777,
       "Beacon frequency:\n13001: BIRD-1 B145.9\n",
       "cannot rename SATEL.BK$ to SATEL.BAK: Operation not permitted"},
      {"a board directory the user cannot read", 0733, "13001: a block\n",
       "cannot lock the directory .: Permission denied"},
      {"a board where the run cannot make its journal", 0755, "13001: a block\n",
       "cannot create ORBNOTE.JNL: Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    fill_board(board);
    board.write("b.txt", c.bulletin);
    for (const char* name : {"SATEL.DAT", "SATEL.BAK", "b.txt"})
      chmod(board.path(name).c_str(), 0644);
    chown(board.path("SATEL.DAT").c_str(), kUser, kUser);
    if (c.user_document) {
      board.write("13001.SAT", "old text\r\n");
      chown(board.path("13001.SAT").c_str(), kUser, kUser);
    }
    chmod(board.path().c_str(), c.directory_mode);
    const std::map<std::string, std::string> before = board.files();
    ChildResult preview =
        run_child(bin.path("orbnote-db"), {"preview", "b.txt"}, board.path(), as_user);
    EXPECT_EQ(board.files(), before);
    ChildResult run = run_child(bin.path("orbnote"), {"b.txt"}, board.path(), as_user);
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("orbnote: " + c.stop + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(preview.exit_status, 1) << preview.out << preview.err;
    EXPECT_NE(
        preview.out.find("Run: would stop: " + c.stop + "\nRun: would end with exit status 1\n"),
        std::string::npos)
        << preview.out;
  }

  ScratchDir board;
  fill_board(board);
  for (const char* name : {"SATEL.DAT", "SATEL.BAK"}) chmod(board.path(name).c_str(), 0644);
  chmod(board.path().c_str(), 0711);
  ChildResult check = run_child(bin.path("orbnote-db"), {"check"}, board.path(), as_user);
  EXPECT_EQ(check.exit_status, 0) << check.out;
  EXPECT_EQ(check.err,
            "orbnote-db: cannot lock the directory .: Permission denied; reading the board without "
            "the run lock: a run may change it meanwhile\n");
}

}  // namespace
}  // namespace orbnote
