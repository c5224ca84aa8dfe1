// The built orbnote binary, run as the operator runs it: in the board's
// directory, with the system clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::run_child;
using testing::satel_record;
using testing::ScratchDir;

constexpr char kTitle[] =
    "ORBNOTE files and beacon frequency update program\n"
    "for VARNO packet BBS\n"
    "Version 2.0 - March 1995 - Ostrevin\n";

ChildResult run_orbnote(const ScratchDir& board, const std::vector<std::string>& args,
                        const ChildOptions& options = {}) {
  return run_child(ORBNOTE_BINARY, args, board.path(), options);
}

// The run stamp the console shows after the title ("\n12/3/2026 - 9:5:7\n"),
// checked for its form; empty when there is none.
std::string console_stamp(const std::string& out) {
  const size_t begin = sizeof kTitle - 1;
  if (out.compare(0, begin, kTitle) != 0 || out.size() <= begin || out[begin] != '\n') return "";
  const size_t end = out.find('\n', begin + 1);
  if (end == std::string::npos) return "";
  const std::string stamp = out.substr(begin, end + 1 - begin);
  int month, day, year;
  unsigned hour, minute, second;
  if (std::sscanf(stamp.c_str(), "\n%d/%d/%d - %u:%u:%u", &month, &day, &year, &hour, &minute,
                  &second) != 6 ||
      month < 1 || month > 12 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 ||
      second > 60) {
    return "";
  }
  // No field is zero-padded: printing the fields again gives the same text.
  char again[64];
  std::snprintf(again, sizeof again, "\n%d/%d/%d - %u:%u:%u\n", month, day, year, hour, minute,
                second);
  return stamp == again ? stamp : "";
}

std::string dos(const std::string& stamp) {
  return "\r" + stamp.substr(0, stamp.size() - 1) + "\r\n";
}

TEST(OrbnoteBinaryTest, WrongArgumentCount) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"bulletin.txt", "extra"}}) {
    ScratchDir board;
    board.write("bulletin.txt", "13001: x\n");
    ChildResult run = run_orbnote(board, args);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, std::string(kTitle) + "\nUsage: ORBNOTE file_name (see doc file)\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(board.files(), (std::map<std::string, std::string>{{"bulletin.txt", "13001: x\n"}}));
  }
}

TEST(OrbnoteBinaryTest, MissingSource) {
  ScratchDir board;
  ChildResult run = run_orbnote(board, {"./no such.txt"});
  EXPECT_EQ(run.exit_status, 1);
  const std::string stamp = console_stamp(run.out);
  ASSERT_NE(stamp, "");
  EXPECT_EQ(run.out, kTitle + stamp + "\nFile './no such.txt' not found\n");
  EXPECT_EQ(run.err, "orbnote: cannot open ./no such.txt: No such file or directory\n");
  EXPECT_TRUE(board.files().empty());
}

TEST(OrbnoteBinaryTest, EmptySource) {
  ScratchDir board;
  board.write("empty.txt", "");
  ChildResult run = run_orbnote(board, {"empty.txt"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, kTitle + console_stamp(run.out) + "0 lines processed\n");
  EXPECT_EQ(board.files().size(), 1u);
}

TEST(OrbnoteBinaryTest, BulletinWithoutBeaconsLeavesTheDatabaseAlone) {
  ScratchDir board;
  const std::string database = satel_record("BIRD-1", 13001, 145.5);
  board.write("SATEL.DAT", database);
  board.write("b.txt", "News\r\n13001: BIRD-1\r\n:     text\r\n\r\n07004: T\r\n");
  ChildResult run = run_orbnote(board, {"b.txt"});
  EXPECT_EQ(run.exit_status, 0);
  const std::string stamp = console_stamp(run.out);
  EXPECT_EQ(run.out, kTitle + stamp + "Updating document file '13001.SAT'\n" +
                         "Updating document file '7004.SAT'\n5 lines processed\n");
  EXPECT_EQ(run.err, "");
  std::map<std::string, std::string> files = board.files();
  files.erase("b.txt");
  EXPECT_EQ(files,
            (std::map<std::string, std::string>{{"13001.SAT", dos(stamp) + " BIRD-1\r\ntext\r\n"},
                                                {"7004.SAT", dos(stamp) + " T\r\n"},
                                                {"SATEL.DAT", database}}));
}

// A document must be a regular file: a directory, a FIFO (which would hang
// the run) or a link to a device (which would lose the block) stops the run
// at its open, before a byte is read or written. A symbolic link to a
// regular file is followed.
TEST(OrbnoteBinaryTest, DocumentThatIsNotARegularFile) {
  const struct {
    const char* what;
    void (*make)(const ScratchDir&);
  } cases[] = {
      {"directory", [](const ScratchDir& b) { b.make_dir("7004.SAT"); }},
      {"fifo", [](const ScratchDir& b) { ASSERT_EQ(mkfifo(b.path("7004.SAT").c_str(), 0666), 0); }},
      {"device",
       [](const ScratchDir& b) { ASSERT_EQ(symlink("/dev/null", b.path("7004.SAT").c_str()), 0); }},
  };
  const std::string database = satel_record("BIRD-1", 13001, 145.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    c.make(board);
    board.write("SATEL.DAT", database);
    board.write("b.txt", "Beacon frequency:\n13001: X145.8\n\n13001: A\n07004: B\n");
    ChildOptions options;
    options.timeout_seconds = 20;
    ChildResult run = run_orbnote(board, {"b.txt"}, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 1);
    const std::string stamp = console_stamp(run.out);
    EXPECT_EQ(run.out, kTitle + stamp +
                           "Updating document file '13001.SAT'\n"
                           "Updating document file '7004.SAT'\n"
                           "Error: impossible to create document file '7004.SAT'\n"
                           "on line 5\n");
    EXPECT_EQ(run.err, "orbnote: cannot open 7004.SAT: not a regular file\n");
    EXPECT_EQ(board.read("13001.SAT"), dos(stamp) + " A\r\n");
    EXPECT_EQ(board.read("SATEL.DAT"), database);
    // The journal stays, so that the bulletin run again files from line 5.
    EXPECT_TRUE(board.exists("ORBNOTE.JNL"));
    EXPECT_EQ(board.files().size(), 4u);
  }

  ScratchDir board;
  board.write("elsewhere.txt", "old\r\n");
  ASSERT_EQ(symlink("elsewhere.txt", board.path("7004.SAT").c_str()), 0);
  board.write("b.txt", "07004: B\n");
  ChildResult run = run_orbnote(board, {"b.txt"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(board.read("elsewhere.txt"), "old\r\n" + dos(console_stamp(run.out)) + " B\r\n");
}

// A read error is not the end of the input: the run stops, and the
// database is not updated from half a bulletin.
TEST(OrbnoteBinaryTest, DirectoryAsSource) {
  ScratchDir board;
  board.make_dir("bulletin");
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  ChildResult run = run_orbnote(board, {"bulletin"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, kTitle + console_stamp(run.out));
  EXPECT_EQ(run.err, "orbnote: cannot read bulletin: Is a directory\n");
  EXPECT_EQ(
      board.files(),
      (std::map<std::string, std::string>{{"SATEL.DAT", satel_record("BIRD-1", 13001, 145.5)}}));
}

// With the file size limited, document writes fail (EFBIG): the run stops
// at once, the document is cut back to what it was before the block (its
// Ctrl-Z included), the documents before stay whole and the database is
// untouched. A block written in one call when it ends and one larger than
// the write buffer, written in several, are cut back alike.
TEST(OrbnoteBinaryTest, FullDiskForTheDocuments) {
  const struct {
    std::string before;  // 13001.SAT before the run
    int lines;           // of the block that does not fit
    int64_t limit;
    std::string what_fails;  // a scratch file's: its directory follows
  } cases[] = {
      {"", 100, 500, "13001.SAT"},
      {"old text\r\n", 100, 500, "13001.SAT"},
      {"old text\r\n\x1a", 100, 500, "13001.SAT"},
      {"old text\r\n", 4000, 40000, "13001.SAT"},
      // A batch too long to read ahead in memory: its scratch file fails
      // first, before the block is read whole.
      {"old text\r\n", 20000, 100000, "a scratch file in "},
  };
  const std::string database = satel_record("BIRD-1", 13001, 145.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    ScratchDir board;
    board.write("SATEL.DAT", database);
    if (!c.before.empty()) board.write("13001.SAT", c.before);
    std::string bulletin = "Beacon frequency:\n13001: X145.8\n\n07004: short\n13001: long\n";
    for (int i = 0; i < c.lines; ++i) bulletin += ":     line " + std::to_string(i) + "\n";
    bulletin += "21002: never reached\n";
    board.write("b.txt", bulletin);
    ChildOptions options;
    options.file_size_limit = c.limit;
    // The scratch file where the test says.
    options.environment = {"TMPDIR=" + board.path()};
    ChildResult run = run_orbnote(board, {"b.txt"}, options);
    EXPECT_EQ(run.exit_status, 1);
    const std::string stamp = console_stamp(run.out);
    EXPECT_EQ(run.out, kTitle + stamp + "Updating document file '7004.SAT'\n" +
                           "Updating document file '13001.SAT'\n");
    const std::string what = c.what_fails + (c.what_fails.back() == ' ' ? board.path() : "");
    EXPECT_EQ(run.err, "orbnote: cannot write " + what + ": File too large\n");
    EXPECT_EQ(board.read("7004.SAT"), dos(stamp) + " short\r\n");
    EXPECT_EQ(board.read("13001.SAT"), c.before);
    EXPECT_EQ(board.read("SATEL.DAT"), database);
    EXPECT_FALSE(board.exists("21002.SAT"));
    EXPECT_FALSE(board.exists("SATEL.$$$"));
  }
}

// The bundled example, as the README shows it.
TEST(OrbnoteBinaryTest, BundledExample) {
  ScratchDir board;
  const std::string examples = ORBNOTE_EXAMPLES;
  const std::string old_database = testing::read_file(examples + "/SATEL.DAT");
  board.write("bulletin.txt", testing::read_file(examples + "/bulletin.txt"));
  board.write("SATEL.DAT", old_database);
  ChildResult run = run_orbnote(board, {"bulletin.txt"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, testing::read_file(std::string(ORBNOTE_EXAMPLES) +
                                        "/../tests/golden/example/stderr.txt"));
  const std::string stamp = console_stamp(run.out);
  EXPECT_EQ(run.out, kTitle + stamp +
                         "Updating document file '13001.SAT'\n"
                         "Updating document file '21002.SAT'\n"
                         "Updating document file '7004.SAT'\n"
                         "Updating document file '11006.SAT'\n"
                         "Updating SATEL.DAT data base:\n"
                         "BIRD-1             Object:  13001     Beacon frequency: 145.870\n"
                         "BIRD-1             Object:  13001     Beacon frequency: 145.880\n"
                         "BIRD-2             Object:  21002     Beacon frequency: 437.150\n"
                         "BIRD-3             Object:  24003     Beacon frequency: 435.800\n"
                         "OSCAR-TEST         Object:   7004     Beacon frequency: 435.795\n"
                         "RS-TEST            Object:  30005     Beacon frequency: 45.950\n"
                         "32 lines processed\n");
  EXPECT_EQ(board.read("13001.SAT"), dos(stamp) +
                                         " BIRD-1 overview\r\n"
                                         "Launched last year from the northern range.\r\n"
                                         "Two transponders, mode B and mode J.\r\n"
                                         "Telemetry on the beacon at 1200 bd.\r\n");
  EXPECT_EQ(board.read("21002.SAT"), dos(stamp) +
                                         " BIRD-2 status\r\nBattery voltage nominal, all systems "
                                         "go.\r\nr panels cleaned by the last manoeuvre.\r\n");
  EXPECT_EQ(board.read("7004.SAT"),
            dos(stamp) + " OSCAR-TEST notes\r\nA test object, written with leading zeros.\r\n");
  EXPECT_EQ(board.read("11006.SAT"), dos(stamp) + " BIRD-6 B437.325\r\n");
  EXPECT_EQ(board.read("SATEL.BAK"), old_database);
  const std::string new_database = *board.read("SATEL.DAT");
  ASSERT_EQ(new_database.size(), old_database.size());
  // Only the frequency and update time of the listed records change (all
  // five are listed).
  for (size_t i = 0; i < old_database.size(); ++i) {
    size_t offset = i % 138;
    bool replaced = (offset >= 104 && offset < 112) || (offset >= 122 && offset < 126);
    if (!replaced) {
      EXPECT_EQ(new_database[i], old_database[i]) << "byte " << i;
    }
  }
  EXPECT_FALSE(board.exists("SATEL.$$$"));
}

}  // namespace
}  // namespace orbnote
