#include "documents/journal_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "documents/journal_test_support.h"

namespace orbnote {
namespace {

using namespace journal_testing;  // NOLINT
using testing::ScratchDir;

// What a run writes, batch by batch, is the records as the one encoder
// codes them, after the run part that the journal starts with.
TEST(JournalWriterTest, RunsRecordsAreTheEncodedOnes) {
  ScratchDir dir;
  dir.write("b.txt", kBulletin);
  platform::SystemBoard board{BoardDir(dir.path())};
  const JournalRun run = run_on(dir);
  BlockJournal journal(board, run);
  const JournalBatch first = make_batch(dir, "13001.SAT", 0, {block_of(19), block_of(20)});
  JournalBatch second = make_batch(dir, "99999.SAT", 12, {block_of(65516)}, true);
  second.filed_before = {7, 0};
  second.blocks[0].place = {9, 0};
  second.next_place = kJournalAllFiled;
  ASSERT_TRUE(journal.write_batch(first).ok());
  EXPECT_EQ(dir.read("ORBNOTE.JNL"), encoded(run, {first}));
  ASSERT_TRUE(journal.write_batch(second).ok());
  std::string expected = encoded(run, {first, second});
  EXPECT_EQ(dir.read("ORBNOTE.JNL"), expected);
  const platform::FileFacts database{0x802, 0xABCDEF, 0, 0};
  ASSERT_TRUE(journal.database_written(database).ok());
  encode_journal_database(database, &expected);
  EXPECT_EQ(dir.read("ORBNOTE.JNL"), expected);
  EXPECT_TRUE(journal.remove().ok());
  EXPECT_FALSE(dir.exists("ORBNOTE.JNL"));

  // A stopped run's journal taken over: the run's records follow its last
  // whole one, over what a cut left after it.
  const std::string taken = encoded(run, {first});
  dir.write("ORBNOTE.JNL", taken + "OJNB\x05");
  BlockJournal again(board, run);
  again.take_over(taken.size());
  ASSERT_TRUE(again.write_batch(second).ok());
  JournalContents contents;
  const std::string now = dir.read("ORBNOTE.JNL").value_or("");
  ASSERT_TRUE(
      decode_journal(reinterpret_cast<const uint8_t*>(now.data()), now.size(), &contents).ok());
  EXPECT_EQ(now.substr(0, static_cast<size_t>(contents.whole_size)), encoded(run, {first, second}));
}

// A new journal is made anew whatever has its name: a planted link, hard
// or symbolic, leads the run's bytes nowhere but into its own new file,
// and the file outside keeps its bytes. Its name is synced before its
// first record counts.
TEST(JournalWriterTest, ANewJournalIsMadeAnewWhateverHasItsName) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> plant;
  } cases[] = {
      {"nothing", [](const ScratchDir&) {}},
      {"a hard link to a file outside",
       [](const ScratchDir& dir) {
         std::error_code error;
         std::filesystem::create_hard_link(dir.path("outside"), dir.path("ORBNOTE.JNL"), error);
         if (error) GTEST_SKIP() << "no hard links here: " << error.message();
       }},
      {"a symbolic link to a file outside",
       [](const ScratchDir& dir) {
         std::error_code error;
         std::filesystem::create_symlink(dir.path("outside"), dir.path("ORBNOTE.JNL"), error);
         if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
       }},
      {"a dangling symbolic link",
       [](const ScratchDir& dir) {
         std::error_code error;
         std::filesystem::create_symlink(dir.path("nowhere"), dir.path("ORBNOTE.JNL"), error);
         if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
       }},
      {"an old journal", [](const ScratchDir& dir) { dir.write("ORBNOTE.JNL", "OJN3 old"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("b.txt", kBulletin);
    const std::string outside(45000, 'o');
    dir.write("outside", outside);
    c.plant(dir);
    if (::testing::Test::IsSkipped()) return;
    platform::SystemBoard system{BoardDir(dir.path())};
    RecordingBoard board(&system);
    const JournalRun run = run_on(dir);
    BlockJournal journal(board, run);
    const JournalBatch batch = make_batch(dir, "13001.SAT", 0, {block_of(19)});
    ASSERT_TRUE(journal.write_batch(batch).ok());
    EXPECT_EQ(dir.read("outside"), outside);
    EXPECT_FALSE(dir.exists("nowhere"));
    EXPECT_FALSE(platform::is_symbolic_link(dir.path("ORBNOTE.JNL")));
    EXPECT_EQ(dir.read("ORBNOTE.JNL"), encoded(run, {batch}));
    EXPECT_EQ(board.calls, (std::vector<std::string>{"sync ORBNOTE.JNL", "sync the directory"}));
  }
}

}  // namespace
}  // namespace orbnote
