#include "database/board_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::satel_record;
using testing::ScratchDir;

constexpr int64_t kNow = 1798000000;  // 2026-12-23T04:26:40Z

struct Checked {
  Status status;
  std::string out;
  int64_t findings = -1;
};

// The look, then the report, as `check` does them around the run lock.
Checked check_board(const ScratchDir& board, const BoardCheck::JournalCheck& journal = nullptr) {
  BoardCheck check(BoardDir(board.path()), journal);
  check.look();
  Checked checked;
  std::ostringstream out;
  checked.status = check.report(kNow, out, &checked.findings);
  checked.out = out.str();
  return checked;
}

// The journal's part as a stub that finds one thing.
void a_journal_finding(const BoardDir&, Findings& findings) {
  findings.add("ORBNOTE.JNL", "the journal's finding");
}

TEST(BoardCheckTest, TheFilesBesideTheDatabase) {
  const std::string good = satel_record("BIRD-1", 13001, 145.8);
  const std::string kLeftover =
      "SATEL.$$$: left over from a run that stopped before it replaced SATEL.DAT: the next run "
      "that updates beacon frequencies deletes it (if SATEL.DAT is lost, rename SATEL.$$$ to "
      "SATEL.DAT first)\n";
  const std::string kRotationCopy =
      "SATEL.BK$: left over from a rotation that stopped before SATEL.BAK took its name: "
      "SATEL.BAK is the backup before that rotation; the next run that updates beacon "
      "frequencies deletes it, or delete it by hand\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // besides SATEL.DAT
    std::vector<std::string> directories;
    bool journal;  // the journal's part finds something
    int64_t findings;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a whole board", {{"SATEL.BAK", good}}, {}, false, 0, ""},
      {"a new board",
       {},
       {},
       false,
       0,
       "note: SATEL.BAK is not there: no run has rotated the database yet (no finding)\n"},
      {"a cut backup",
       {{"SATEL.BAK", good + "x"}},
       {},
       false,
       1,
       "SATEL.BAK: length 139 is not a multiple of 138: the cut record starts at offset 138\n"},
      {"a backup that is a directory",
       {},
       {"SATEL.BAK"},
       false,
       1,
       "SATEL.BAK: not a regular file: every run that updates beacon frequencies stops on it; "
       "move it away\n"},
      {"a leftover new database",
       {{"SATEL.BAK", good}, {"SATEL.$$$", ""}},
       {},
       false,
       1,
       kLeftover},
      {"a leftover new database that is a directory",
       {{"SATEL.BAK", good}},
       {"SATEL.$$$"},
       false,
       1,
       kLeftover},
      {"a leftover rotation copy",
       {{"SATEL.BAK", good}, {"SATEL.BK$", good}},
       {},
       false,
       1,
       kRotationCopy},
      // Every finding in its place, the records' first, the journal's last.
      {"all at once",
       {{"SATEL.BAK", good + "x"},
        {"SATEL.$$$", ""},
        {"SATEL.BK$", good},
        {"SATEL.DAT", good + good}},
       {},
       true,
       5,
       "SATEL.DAT: record 2: object 13001 appears again, first in record 1\n" + kLeftover +
           kRotationCopy +
           "SATEL.BAK: length 139 is not a multiple of 138: the cut record starts at offset 138\n"
           "ORBNOTE.JNL: the journal's finding\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("SATEL.DAT", good);
    for (const auto& [name, bytes] : c.files) board.write(name, bytes);
    for (const std::string& name : c.directories) board.make_dir(name);
    const std::map<std::string, std::string> before = board.files();
    Checked checked = check_board(board, c.journal ? a_journal_finding : nullptr);
    EXPECT_TRUE(checked.status.ok()) << checked.status.message();
    EXPECT_EQ(checked.findings, c.findings);
    EXPECT_EQ(checked.out, c.out);
    EXPECT_EQ(board.files(), before);
  }
}

// Without SATEL.DAT there is nothing to check: a failure that names it, and
// the files beside it are not looked at.
TEST(BoardCheckTest, NoDatabase) {
  ScratchDir board;
  board.write("SATEL.$$$", "");
  bool journal_looked = false;
  Checked checked = check_board(board, [&](const BoardDir&, Findings&) { journal_looked = true; });
  EXPECT_TRUE(checked.status.is_not_found()) << checked.status.message();
  EXPECT_NE(checked.status.message().find("SATEL.DAT"), std::string::npos);
  EXPECT_EQ(checked.out, "");
  EXPECT_FALSE(journal_looked);
}

TEST(BoardCheckTest, SymbolicLinkDatabase) {
  ScratchDir board;
  board.write("real.dat", satel_record("BIRD-1", 13001, 145.8) + "x");
  board.write("SATEL.BAK", "");
  std::error_code error;
  std::filesystem::create_symlink("real.dat", board.path("SATEL.DAT"), error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  Checked checked = check_board(board);
  EXPECT_TRUE(checked.status.ok()) << checked.status.message();
  EXPECT_EQ(checked.findings, 2);
  // The link is a finding, and the records it points to are checked too.
  EXPECT_EQ(checked.out,
            "SATEL.DAT: is a symbolic link: every run that updates beacon frequencies stops on it; "
            "replace the link by the file it points to\n"
            "SATEL.DAT: length 139 is not a multiple of 138: the cut record 2 starts at offset "
            "138\n");
  // A link that leads nowhere: the finding, then the failure.
  std::filesystem::remove(board.path("real.dat"));
  Checked dangling = check_board(board);
  EXPECT_TRUE(dangling.status.is_not_found()) << dangling.status.message();
  EXPECT_EQ(dangling.out.substr(0, 32), "SATEL.DAT: is a symbolic link: e");
}

// The report is of the board as the look found it: a run that replaces
// SATEL.DAT and leaves a file beside it after the look changes nothing in
// it.
TEST(BoardCheckTest, ReportsTheBoardAsTheLookFoundIt) {
  ScratchDir board;
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.8));
  board.write("SATEL.BAK", satel_record("BIRD-1", 13001, 145.8));
  BoardCheck check(BoardDir(board.path()), nullptr);
  check.look();
  board.write("SATEL.NEW", satel_record("BIRD-1", 0, 145.8));
  std::error_code error;
  std::filesystem::rename(board.path("SATEL.NEW"), board.path("SATEL.DAT"), error);
  // Windows replaces no file that is open (the look holds SATEL.DAT).
  if (error) GTEST_SKIP() << "this system replaces no open file: " << error.message();
  board.write("SATEL.$$$", "");
  std::ostringstream out;
  int64_t findings = -1;
  EXPECT_TRUE(check.report(kNow, out, &findings).ok());
  EXPECT_EQ(findings, 0);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace orbnote
