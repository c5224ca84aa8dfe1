#include "database/satel_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "database/satel_record.h"
#include "platform/board.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::satel_record;
using testing::ScratchDir;

constexpr int64_t kNow = 795258307;

struct UpdateResult {
  Status status;
  std::string out;
  std::string err;
};

UpdateResult update(const ScratchDir& board, const BeaconTable& table, int64_t now = kNow) {
  std::ostringstream out, err;
  FixedClock clock(RunStamp{}, now);
  platform::SystemBoard files{BoardDir(board.path())};
  Status status = update_satel_database(table, files, clock, out, err);
  return {status, out.str(), err.str()};
}

// `record` with the frequency and update time an update gives it.
std::string changed(std::string record, double frequency, int32_t time = kNow) {
  SatelRecord r;
  std::copy(record.begin(), record.end(), r.bytes().begin());
  r.set_beacon_frequency(frequency);
  r.set_update_time(time);
  return std::string(r.bytes().begin(), r.bytes().end());
}

const std::string kBird1 = satel_record("BIRD-1", 13001, 145.5, 0x31);
const std::string kBird2 = satel_record("BIRD-2", 21002, 437.0, 0x32);
const std::string kLongName = satel_record("SEVENTEEN-LETTERS", 7004, 29.0, 0x33);

TEST(SatelUpdateTest, AppliesEntriesInTableOrder) {
  ScratchDir board;
  const std::string old_database = kBird1 + kBird2 + kLongName + kBird1;
  board.write("SATEL.DAT", old_database);
  board.write("SATEL.BAK", "older");
  UpdateResult result = update(board, {{13001, 145.87},
                                       {99999, 1.0},  // matches no record
                                       {7004, 29.5},
                                       {13001, 145.9}});
  ASSERT_TRUE(result.status.ok()) << result.status.message();
  EXPECT_EQ(result.out,
            "Updating SATEL.DAT data base:\n"
            "BIRD-1             Object:  13001     Beacon frequency: 145.870\n"
            "BIRD-1             Object:  13001     Beacon frequency: 145.900\n"
            "SEVENTEEN-LETTERS  Object:   7004     Beacon frequency: 29.500\n"
            "BIRD-1             Object:  13001     Beacon frequency: 145.870\n"
            "BIRD-1             Object:  13001     Beacon frequency: 145.900\n");
  EXPECT_EQ(result.err, "");
  // BIRD-2 matches no entry: byte for byte unchanged.
  const std::string bird1 = changed(kBird1, 145.9);
  EXPECT_EQ(board.read("SATEL.DAT"), bird1 + kBird2 + changed(kLongName, 29.5) + bird1);
  EXPECT_EQ(board.read("SATEL.BAK"), old_database);
  EXPECT_FALSE(board.exists("SATEL.$$$"));
}

TEST(SatelUpdateTest, RecordLineFormat) {
  struct Case {
    std::string record;
    double frequency;
    std::string line;
  } cases[] = {
      {satel_record("", 1, 0), 1e-4,
       "                   Object:      1     Beacon frequency: 0.000\n"},
      {satel_record(std::string(18, 'N'), -5, 0), -1234567.8916,
       "NNNNNNNNNNNNNNNNNN  Object:     -5     Beacon frequency: -1234567.892\n"},
      {satel_record("X", 1234567, 0), 1e20,
       "X                  Object: 1234567     Beacon frequency: 100000000000000000000.000\n"},
  };
  for (const Case& c : cases) {
    ScratchDir board;
    board.write("SATEL.DAT", c.record);
    SatelRecord record;
    std::copy(c.record.begin(), c.record.end(), record.bytes().begin());
    UpdateResult result = update(board, {{record.object_number(), c.frequency}});
    ASSERT_TRUE(result.status.ok());
    EXPECT_EQ(result.out.substr(result.out.find('\n') + 1), c.line);
  }
}

TEST(SatelUpdateTest, EmptyDatabaseAndMissingBackup) {
  ScratchDir board;
  board.write("SATEL.DAT", "");
  UpdateResult result = update(board, {{13001, 1.5}});
  ASSERT_TRUE(result.status.ok()) << result.status.message();
  EXPECT_EQ(result.out, "Updating SATEL.DAT data base:\n");
  EXPECT_EQ(board.read("SATEL.DAT"), "");
  EXPECT_EQ(board.read("SATEL.BAK"), "");
  EXPECT_FALSE(board.exists("SATEL.$$$"));
}

// Without SATEL.DAT nothing of the database changes; a SATEL.$$$ that holds
// data may be the only copy of an interrupted run's database, and the
// operator is told how to put it back.
TEST(SatelUpdateTest, MissingDatabaseIsNoFailure) {
  for (const char* leftover : {"", "the new database"}) {
    SCOPED_TRACE(leftover);
    ScratchDir board;
    board.write("SATEL.BAK", "backup");
    if (*leftover != '\0') board.write("SATEL.$$$", leftover);
    UpdateResult result = update(board, {{13001, 1.5}});
    EXPECT_TRUE(result.status.ok());
    EXPECT_EQ(result.out, "SATEL.DAT file not found\n");
    const std::string fresh = BoardDir(board.path()).path("SATEL.$$$");
    EXPECT_EQ(result.err, *leftover == '\0'
                              ? ""
                              : "orbnote: " + fresh +
                                    " may hold an interrupted run's database: to put it back, "
                                    "rename " +
                                    fresh + " to " + BoardDir(board.path()).path("SATEL.DAT") +
                                    "\n");
    std::map<std::string, std::string> files{{"SATEL.BAK", "backup"}};
    if (*leftover != '\0') files["SATEL.$$$"] = leftover;
    EXPECT_EQ(board.files(), files);
  }
}

TEST(SatelUpdateTest, CutLastRecordBecomesWhole) {
  ScratchDir board;
  board.write("SATEL.DAT", kBird1 + kBird2.substr(0, 135));
  UpdateResult result = update(board, {{21002, 2.5}});
  ASSERT_TRUE(result.status.ok());
  std::string cut_whole = kBird2.substr(0, 135) + std::string(3, '\0');
  EXPECT_EQ(board.read("SATEL.DAT"), kBird1 + changed(cut_whole, 2.5));
}

TEST(SatelUpdateTest, UpdateTimeIsTheCalendarTimeInThirtyTwoBits) {
  for (int64_t now : {int64_t{0}, int64_t{2147483647}, int64_t{2147483648}, int64_t{-1}}) {
    ScratchDir board;
    board.write("SATEL.DAT", kBird1);
    ASSERT_TRUE(update(board, {{13001, 2.5}}, now).status.ok());
    EXPECT_EQ(board.read("SATEL.DAT"),
              changed(kBird1, 2.5, static_cast<int32_t>(static_cast<uint32_t>(now))));
  }
}

// The system board on a file system that refuses hard links: link() says
// so, as a FAT volume or protected hard links do; all else goes to disk.
class NoLinksBoard final : public platform::Board {
 public:
  using Board::Board;
  Status open_append(std::string_view name, platform::File* file) override {
    return disk_.open_append(name, file);
  }
  Status remove(std::string_view name) override { return disk_.remove(name); }
  Status link(std::string_view, std::string_view) override {
    return Status::NotSupported("cannot link: not supported");
  }
  Status replace(std::string_view from, std::string_view to) override {
    return disk_.replace(from, to);
  }
  Status sync() override { return disk_.sync(); }
  Status create_new(std::string_view name, platform::File* file) override {
    return disk_.create_new(name, file);
  }
  Status copy_identity(const platform::File& model, platform::File& file) override {
    return disk_.copy_identity(model, file);
  }
  Status copy(std::string_view from, std::string_view to) override { return disk_.copy(from, to); }
  Status truncate(std::string_view name, platform::File* file, uint64_t length) override {
    return disk_.truncate(name, file, length);
  }
  Status lock(const std::function<void()>& waiting) override { return disk_.lock(waiting); }
  void unlock() override { disk_.unlock(); }
  Status open_journal(platform::File* file) override { return disk_.open_journal(file); }
  Status remove_journal() override { return disk_.remove_journal(); }
  Status sync_file_system() override { return disk_.sync_file_system(); }

 private:
  platform::SystemBoard disk_{dir()};
};

// Without hard links SATEL.BAK is a copy of the old database, and a copy
// an interrupted run left behind is replaced; the backup keeps the old
// database's read-only mode, and the next run deletes it all the same.
TEST(SatelUpdateTest, WithoutHardLinksTheBackupIsACopy) {
  ScratchDir board;
  board.write("SATEL.DAT", kBird1 + kBird2);
  board.write("SATEL.BAK", "older");
  board.write("SATEL.BK$", "an interrupted copy");
  std::filesystem::permissions(board.path("SATEL.DAT"), std::filesystem::perms::owner_read);
  FixedClock clock(RunStamp{}, kNow);
  NoLinksBoard files{BoardDir(board.path())};
  for (int run = 0; run < 2; ++run) {
    std::ostringstream out, err;
    Status status = update_satel_database({{21002, 2.5}}, files, clock, out, err);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(err.str(), "");
  }
  const std::string updated = kBird1 + changed(kBird2, 2.5);
  EXPECT_EQ(board.files(),
            (std::map<std::string, std::string>{{"SATEL.DAT", updated}, {"SATEL.BAK", updated}}));
  for (const char* name : {"SATEL.DAT", "SATEL.BAK"}) {
    EXPECT_EQ(std::filesystem::status(board.path(name)).permissions() &
                  std::filesystem::perms::owner_write,
              std::filesystem::perms::none)
        << name;
  }
}

}  // namespace
}  // namespace orbnote
