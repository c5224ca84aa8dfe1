#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "database/satel_record.h"
#include "database/satel_update.h"
#include "platform/board.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::satel_record;
using testing::ScratchDir;

// Thousands of entries and records, with objects listed several times in
// the table, records sharing numbers, and numbers that no bulletin gives
// (0, negative, above 99999) in the table and among the records: the update
// must give what applying every entry to every record, in order, gives. A
// small table and a catalogue's worth, which the update indexes each in its
// own way.
void check_against_every_pair(int entry_count, int record_count) {
  std::mt19937 random(1995);
  BeaconTable table;
  for (int k = 0; k < entry_count; ++k) {
    int32_t object = 1 + static_cast<int32_t>(random() % 1500);
    if (k % 97 == 0) object = (k % 2 == 0) ? 100000 + k % 5 : -(k % 3);
    table.push_back({object, 100.0 + static_cast<double>(random() % 100000) / 1000.0});
  }
  std::vector<SatelRecord> records;
  std::string old_database;
  for (int k = 0; k < record_count; ++k) {
    int32_t object = static_cast<int32_t>(random() % 1600) - 50;
    if (k % 89 == 0) object = 100000 + k % 7;
    const std::string bytes =
        satel_record("OBJ-" + std::to_string(k), object, 1.0, static_cast<uint8_t>(k));
    old_database += bytes;
    SatelRecord record;
    std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
    records.push_back(record);
  }

  constexpr int64_t kNow = 795258307;
  std::string expected_out = std::string(console::kUpdatingDatabase);
  std::string expected_database;
  for (SatelRecord& record : records) {
    for (const BeaconEntry& entry : table) {
      if (entry.object_number != record.object_number()) continue;
      record.set_beacon_frequency(entry.frequency);
      record.set_update_time(static_cast<int32_t>(kNow));
      expected_out +=
          console::record_changed(record.name(), record.object_number(), record.beacon_frequency());
    }
    expected_database.append(record.bytes().begin(), record.bytes().end());
  }
  ASSERT_GT(expected_out.size(), 64u * 1024);  // several pieces of console output

  ScratchDir board;
  board.write("SATEL.DAT", old_database);
  board.write("SATEL.BAK", "");
  std::ostringstream out, err;
  FixedClock clock(RunStamp{}, kNow);
  platform::SystemBoard files{BoardDir(board.path())};
  Status status = update_satel_database(table, files, clock, out, err);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(out.str(), expected_out);
  EXPECT_EQ(board.read("SATEL.DAT"), expected_database);
  EXPECT_EQ(board.read("SATEL.BAK"), old_database);
}

TEST(SatelUpdateManyTest, SmallTableSameAsEveryEntryAgainstEveryRecord) {
  check_against_every_pair(3000, 2000);
}

TEST(SatelUpdateManyTest, CatalogueSameAsEveryEntryAgainstEveryRecord) {
  check_against_every_pair(40000, 1500);
}

}  // namespace
}  // namespace orbnote
