#include "platform/board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace orbnote::platform {
namespace {

using testing::ScratchDir;

// Each call of a wrapper reaches the same call of its target, with its
// arguments in their order: the read-only board lists what it was asked.
TEST(BoardWrapperTest, EveryCallReachesTheSameCallOfTheTarget) {
  ScratchDir dir;
  dir.write("SATEL.DAT", "old");
  dir.write("SATEL.BAK", "older");
  ReadOnlyBoard target{BoardDir(dir.path())};
  BoardWrapper board(&target);
  EXPECT_EQ(board.dir().root(), target.dir().root());
  EXPECT_EQ(board.target(), &target);

  File document;
  ASSERT_TRUE(board.open_append("13001.SAT", &document).ok());
  EXPECT_TRUE(board.truncate("13001.SAT", &document, 7).ok());
  File fresh;
  ASSERT_TRUE(board.create_new("SATEL.$$$", &fresh).ok());
  File model;
  ASSERT_TRUE(board.open_regular("SATEL.DAT", &model, nullptr).ok());
  EXPECT_TRUE(board.copy_identity(model, fresh).ok());
  EXPECT_TRUE(board.remove("SATEL.BAK").ok());
  EXPECT_TRUE(board.link("SATEL.DAT", "SATEL.BAK").ok());
  EXPECT_TRUE(board.copy("SATEL.DAT", "SATEL.BK$").ok());
  EXPECT_TRUE(board.replace("SATEL.$$$", "SATEL.DAT").ok());
  EXPECT_TRUE(board.lock(nullptr).ok());
  EXPECT_TRUE(board.sync().ok());
  board.unlock();
  EXPECT_EQ(target.changes(),
            (std::vector<std::string>{"create 13001.SAT", "truncate 13001.SAT 7",
                                      "create SATEL.$$$", "identity SATEL.DAT SATEL.$$$",
                                      "delete SATEL.BAK", "link SATEL.DAT SATEL.BAK",
                                      "copy SATEL.DAT SATEL.BK$", "replace SATEL.$$$ SATEL.DAT"}));

  // A failure of the target comes back as it is.
  dir.make_dir("21002.SAT");
  Status status = board.open_append("21002.SAT", &document);
  EXPECT_EQ(status.message(),
            "cannot open " + target.dir().path("21002.SAT") + ": not a regular file");
}

// A read-only board keeps track of the names the run would have deleted and
// made again: one it deleted is gone, one it made again (however) is there.
TEST(ReadOnlyBoardTest, KnowsTheNamesItWouldHaveDeletedAndMade) {
  struct Case {
    const char* how;
    Status (*make)(ReadOnlyBoard& board);  // makes SATEL.BAK again
    const char* change;
  } cases[] = {
      {"created",
       [](ReadOnlyBoard& board) {
         File fresh;
         return board.create_new("SATEL.BAK", &fresh);
       },
       "create SATEL.BAK"},
      {"linked", [](ReadOnlyBoard& board) { return board.link("SATEL.DAT", "SATEL.BAK"); },
       "link SATEL.DAT SATEL.BAK"},
      {"copied", [](ReadOnlyBoard& board) { return board.copy("SATEL.DAT", "SATEL.BAK"); },
       "copy SATEL.DAT SATEL.BAK"},
      {"renamed to", [](ReadOnlyBoard& board) { return board.replace("SATEL.$$$", "SATEL.BAK"); },
       "replace SATEL.$$$ SATEL.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ScratchDir dir;
    dir.write("SATEL.DAT", "old");
    dir.write("SATEL.BAK", "older");
    dir.write("SATEL.$$$", "new");
    ReadOnlyBoard board{BoardDir(dir.path())};
    Status status = board.remove("SATEL.BAK");
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_TRUE(board.remove("SATEL.BAK").is_not_found());
    status = c.make(board);
    EXPECT_TRUE(status.ok()) << status.message();
    File again;
    EXPECT_FALSE(board.create_new("SATEL.BAK", &again).ok());
    status = board.remove("SATEL.BAK");
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(board.changes(),
              (std::vector<std::string>{"delete SATEL.BAK", c.change, "delete SATEL.BAK"}));
    EXPECT_EQ(dir.read("SATEL.BAK"), "older");
  }
}

}  // namespace
}  // namespace orbnote::platform
