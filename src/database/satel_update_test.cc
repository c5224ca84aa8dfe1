/*
 * Runs the database update on real files in a scratch directory and checks the console text, the
 * error text and the bytes left on disk. A test writes SATEL.DAT, and a backup or leftover where
 * it matters, then starts the update through `update`, or directly when it needs its own board or
 * a Warnings object. Expected databases are joined from the same record strings, with `changed`
 * applied to those an entry matches, so carried bytes are compared too.
 */
#include "database/satel_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "database/satel_record.h"
#include "platform/board.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::satel_record;
using testing::ScratchDir;

// Fits in 32 signed bits, so it can also be the default `time` of `changed` without loss.
constexpr int64_t kNow = 795258307;

struct UpdateResult {
  Status status;
  std::string out;
  std::string err;
};

// Uses a new clock and new streams per call, so the result holds the text of one run; the files
// stay in `board` for the test to read.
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
  // `record` must be a whole 138-byte record: the copy takes its length from the string, not from
  // the room in `r`. Tests with a cut record pad it with zero bytes first.
  std::copy(record.begin(), record.end(), r.bytes().begin());
  r.set_beacon_frequency(frequency);
  r.set_update_time(time);
  return std::string(r.bytes().begin(), r.bytes().end());
}

const std::string kBird1 = satel_record("BIRD-1", 13001, 145.5, 0x31);
const std::string kBird2 = satel_record("BIRD-2", 21002, 437.0, 0x32);
// 17 letters leave one byte of the 18-byte name field for the NUL and just fill the name column of
// the console line.
const std::string kLongName = satel_record("SEVENTEEN-LETTERS", 7004, 29.0, 0x33);

// Console lines go record by record, and within a record by table order. Object 13001 has two
// entries and two records, so both records give a 145.870 line and then a 145.900 line, and the
// later frequency stays in the file.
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

// The line pads the name to 17 characters and the object number to 6. A longer value pushes the
// rest to the right instead of being cut: 18 N's or 1234567 move it by one. Frequencies get three
// decimals, so 1e-4 shows as 0.000, and 1e20 is written without an exponent.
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
    // The empty string stands for no SATEL.$$$ at all, not for an empty one.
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
    // The full set of files is compared, so a newly created SATEL.DAT or a changed backup would
    // fail the test too.
    std::map<std::string, std::string> files{{"SATEL.BAK", "backup"}};
    if (*leftover != '\0') files["SATEL.$$$"] = leftover;
    EXPECT_EQ(board.files(), files);
  }
}

// 135 bytes are the 132 before the last field and 3 of its 6. The other 3 become zeros, so the
// file grows from 273 to 276 bytes, and the record is matched and changed like a whole one.
TEST(SatelUpdateTest, CutLastRecordBecomesWhole) {
  ScratchDir board;
  board.write("SATEL.DAT", kBird1 + kBird2.substr(0, 135));
  UpdateResult result = update(board, {{21002, 2.5}});
  ASSERT_TRUE(result.status.ok());
  std::string cut_whole = kBird2.substr(0, 135) + std::string(3, '\0');
  EXPECT_EQ(board.read("SATEL.DAT"), kBird1 + changed(cut_whole, 2.5));
}

// A record and a piece more: a piece that ends at the last field's offset
// (132) is the end of the file and not copied, so its object has no record;
// from 133 bytes on it is a cut record, made whole and updated.
TEST(SatelUpdateTest, CutRecordAtTheLastFieldsOffset) {
  struct Case {
    size_t piece;
    std::string out;
    std::string err;
    std::string database;
  };
  const std::string kDropped =
      "orbnote: SATEL.DAT: warning: ends in a cut record of 132 bytes (SATEL.DAT's length is "
      "not a multiple of 138): it is dropped\n"
      "orbnote: b.txt:7: warning: object 21002 has no record in SATEL.DAT: its frequency 2.500 "
      "is not stored\n";
  const std::vector<Case> cases = {
      {132, "Updating SATEL.DAT data base:\n", kDropped, kBird1},
      {133,
       "Updating SATEL.DAT data base:\n"
       "BIRD-2             Object:  21002     Beacon frequency: 2.500\n",
       "orbnote: SATEL.DAT: warning: ends in a cut record of 133 bytes (SATEL.DAT's length is "
       "not a multiple of 138): it is completed with 5 zero bytes\n",
       kBird1 + changed(kBird2.substr(0, 133) + std::string(5, '\0'), 2.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    ScratchDir board;
    board.write("SATEL.DAT", kBird1 + kBird2.substr(0, c.piece));
    std::ostringstream out, err;
    Warnings warnings(&err);
    warnings.set_bulletin("b.txt");
    FixedClock clock(RunStamp{}, kNow);
    platform::SystemBoard files{BoardDir(board.path())};
    BeaconTable table;
    // The third value is the entry's line in the bulletin; with the name set above it gives the
    // warning its `b.txt:7:` start.
    table.push_back({21002, 2.5, 7});
    ASSERT_TRUE(update_satel_database(table, files, clock, out, err, warnings).ok());
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(board.read("SATEL.DAT"), c.database);
    // The backup keeps the file as it was, with the 132 bytes that the new database drops.
    EXPECT_EQ(board.read("SATEL.BAK"), kBird1 + kBird2.substr(0, c.piece));
  }
}

TEST(SatelUpdateTest, UpdateTimeIsTheCalendarTimeInThirtyTwoBits) {
  // Around the 32-bit limit, 2147483647 is stored as it is and 2147483648 wraps to -2147483648; -1
  // stays -1.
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
class NoLinksBoard final : public platform::BoardWrapper {
 public:
  using BoardWrapper::BoardWrapper;
  Status link(std::string_view, std::string_view) override {
    return Status::NotSupported("cannot link: not supported");
  }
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
  platform::SystemBoard disk{BoardDir(board.path())};
  NoLinksBoard files{&disk};
  // The second run meets the read-only SATEL.BAK of the first and has to replace it. Its old
  // database already holds 2.5 and the same fixed time, so both files end as `updated`.
  for (int run = 0; run < 2; ++run) {
    std::ostringstream out, err;
    Status status = update_satel_database({{21002, 2.5}}, files, clock, out, err);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(err.str(), "");
  }
  const std::string updated = kBird1 + changed(kBird2, 2.5);
  // Two names and no more: the interrupted SATEL.BK$ must be gone, and no SATEL.$$$ may stay.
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
