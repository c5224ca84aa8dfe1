#include "documents/journal_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/journal_test_support.h"

namespace orbnote {
namespace {

using namespace journal_testing;  // NOLINT
using testing::ScratchDir;

// What a run writes, batch by batch, is the records as the one encoder
// codes them, after the run part that the journal starts with.
TEST(JournalTest, RunsRecordsAreTheEncodedOnes) {
  ScratchDir dir;
  dir.write("b.txt", "bulletin");
  platform::SystemBoard board{BoardDir(dir.path())};
  const JournalRun run = run_on(dir);
  BlockJournal journal(board, run);
  const JournalBatch first = make_batch(dir, "13001.SAT", 0, {40, 41});
  JournalBatch second = make_batch(dir, "99999.SAT", 12, {65537}, true);
  second.filed_before = 7;
  second.blocks[0].line = 9;
  second.next_line = kJournalAllFiled;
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

}  // namespace
}  // namespace orbnote
