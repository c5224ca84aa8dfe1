#include "driver/db_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "common/board_files.h"
#include "common/console.h"
#include "common/format.h"
#include "database/satel_record.h"
#include "database/satel_view.h"
#include "driver/diagnostics_json.h"
#include "platform/file.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::ScratchDir;

// The expectations spell this instant out as text, so changing it means changing them too. It must
// also stay below 2147483647, less one second, because the update time cases cast it and its
// successor to int32_t.
constexpr int64_t kNow = 1798000000;  // 2026-12-23T04:26:40Z

// A record with every carried byte 0x5a.
std::string record(std::string_view name, int32_t object, double frequency, int32_t time) {
  std::string bytes = testing::satel_record(name, object, frequency);
  SatelRecord r;
  // The copy takes its length from the source, so the built record must not be longer than
  // r.bytes(). The update time is set afterwards because the copy overwrites the whole of what it
  // covers.
  std::copy(bytes.begin(), bytes.end(), r.bytes().begin());
  r.set_update_time(time);
  return std::string(r.bytes().begin(), r.bytes().end());
}

// What one run left behind. In these tests status 0 means nothing to report, 1 means a difference,
// a finding or no matching record, and 2 means the command could not do its work, as with a
// missing file or bad arguments.
struct DbResult {
  int status;
  std::string out;
  std::string err;
};

DbResult run_db(const ScratchDir& board, std::vector<std::string> args) {
  // The directory option goes ahead of the command word, so bare names such as SATEL.DAT are
  // looked up in the scratch board and not in the directory the tests run from.
  args.insert(args.begin(), {"-C", board.path()});
  std::ostringstream out;
  std::ostringstream err;
  FixedClock clock(RunStamp{2026, 12, 23, 7, 6, 40}, kNow);
  DbContext context{out, err, clock};
  int status = run_orbnote_db(args, context);
  return {status, out.str(), err.str()};
}

// A name of 18 bytes fills its field: no NUL.
const std::string kFullName = "EIGHTEEN-CHARS-NAM";

// Builds four whole records, then before_last, then a record of 135 bytes. Since 4 * 138 = 552,
// the cut record is record 5 at offset 552 by default; with one whole record as before_last it
// becomes record 6 at offset 690. The cut record must stay last, or the records behind it would
// lose their alignment.
std::string odd_database(const std::string& before_last = "") {
  return record("BIRD-1", 13001, 145.87, 0) +
         record(std::string("TAB\tCR\r\xe9\\", 10), 7, 0.0, 1893456000) +  // 2030-01-01
         record("A,\"B\"", 99999, -12.5, -1) + record(kFullName, 5, 1e300, 86399) + before_last +
         record("CUT", 24003, 435.8, 0).substr(0, 135);  // cut in its last field
}

TEST(DbListTest, TableAndCsvOfOddRecords) {
  ScratchDir board;
  board.write("SATEL.DAT", odd_database());
  DbResult table = run_db(board, {"list"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.err, "");
  // 1e300 has 301 digits before its point, too many for a literal, so the expected text borrows
  // the formatting helper. The check of its first twelve characters below keeps that from being
  // circular: it fails if the helper switches to a form such as 1e+300.
  std::string big;
  console::append_frequency(big, 1e300);
  // Control characters are escaped as \x09 and \x0d, while the lone byte 0xe9 and the backslash
  // are printed as they are. Padding counts the escaped text, so the second name takes 15 columns
  // of its field. An update time of 0 reads as never, but -1 is a real time one second before
  // 1970.
  EXPECT_EQ(table.out,
            "position  object  name                  frequency  updated\n"
            "       1   13001  BIRD-1                  145.870  never\n"
            "       2       7  TAB\\x09CR\\x0d\xe9\\           0.000  2030-01-01T00:00:00Z\n"
            "       3   99999  A,\"B\"                   -12.500  1969-12-31T23:59:59Z\n"
            "       4       5  EIGHTEEN-CHARS-NAM  " +
                big +
                "  1970-01-01T23:59:59Z\n"
                "       5   24003  CUT                     435.800  never  (cut)\n");
  EXPECT_EQ(big.substr(0, 12), "100000000000");

  DbResult csv = run_db(board, {"list", "--csv"});
  EXPECT_EQ(csv.status, 0);
  // The CSV form keeps five columns in each row, so the cut record carries no mark here. A name
  // with a comma or quote is wrapped in quotes and its own quotes are doubled: A,"B" becomes
  // "A,""B""".
  EXPECT_EQ(csv.out,
            "position,object,name,frequency,updated\n"
            "1,13001,BIRD-1,145.870,never\n"
            "2,7,TAB\\x09CR\\x0d\xe9\\,0.000,2030-01-01T00:00:00Z\n"
            "3,99999,\"A,\"\"B\"\"\",-12.500,1969-12-31T23:59:59Z\n"
            "4,5,EIGHTEEN-CHARS-NAM," +
                big +
                ",1970-01-01T23:59:59Z\n"
                "5,24003,CUT,435.800,never\n");
}

// A name's UTF-8 characters pass whole; its C1 control does not.
TEST(DbListTest, NamesKeepTheirCharacters) {
  ScratchDir board;
  // The literal is split because a hex escape takes as many hex digits as follow: without the
  // break, the a of ancienne would be read as part of \x99. The bytes 0x80 and 0x99 would be C1
  // controls on their own but here belong to U+2019, whereas 0xc2 0x9b is U+009B, a control
  // itself, and is escaped byte by byte.
  board.write("SATEL.DAT", record("l\xe2\x80\x99"
                                  "ancienne\xc2\x9b",
                                  13001, 145.87, 0));
  EXPECT_EQ(run_db(board, {"list", "--csv"}).out,
            "position,object,name,frequency,updated\n"
            "1,13001,l\xe2\x80\x99"
            "ancienne\\xc2\\x9b,145.870,never\n");
}

TEST(DbListTest, EmptyMissingAndNamedFiles) {
  ScratchDir board;
  board.write("empty.dat", "");
  board.write("short.dat", std::string(131, 'x'));  // not a record
  const std::string header = "position,object,name,frequency,updated\n";
  // A file without a record is still a valid listing, a header and no rows. 131 bytes are too few:
  // the check cases below put the threshold at 133, the first length that reaches into the last
  // field.
  EXPECT_EQ(run_db(board, {"list", "--csv", "empty.dat"}).out, header);
  EXPECT_EQ(run_db(board, {"list", "--csv", "short.dat"}).out, header);
  DbResult missing = run_db(board, {"list"});
  EXPECT_EQ(missing.status, 2);
  // Nothing may reach the output when the file can't be opened, not even the header. The error is
  // matched in pieces because it also holds the scratch directory's path.
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("orbnote-db: cannot open "), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("SATEL.DAT"), std::string::npos) << missing.err;
}

TEST(DbShowTest, NamedFieldsAndHexDump) {
  ScratchDir board;
  // The extra BIRD-1 record gives object 13001 two records, 1 and 5, which the second half of the
  // test needs.
  board.write("SATEL.DAT", odd_database(record("BIRD-1", 13001, 1.0, 0)));
  DbResult shown = run_db(board, {"show", "24003"});
  EXPECT_EQ(shown.status, 0);
  const std::string& out = shown.out;
  // Compares the text ahead of the first unnamed field exactly. Offset 690 is five whole records
  // of 138 bytes.
  EXPECT_EQ(out.substr(0, out.find("  bytes 18")),
            "record 6, offset 690\n"
            "  name              CUT\n"
            "  object number     24003\n"
            "  beacon frequency  435.800\n"
            "  update time       never (0)\n");
  // Every carried field by its offsets, in file order; the cut one's missing
  // bytes read as zero.
  const size_t first = out.find("  bytes 18 to 19    5a5a\n");
  const size_t wide = out.find("  bytes 100 to 103  5a5a5a5a\n");
  const size_t last = out.find(
      "  bytes 132 to 137  5a5a5a000000\n"
      "  cut: the file holds 135 of its 138 bytes; the update pass reads "
      "the rest as zero\n"
      "  bytes:\n");
  // find() returns npos, the largest size_t, on failure. A missing first or wide therefore fails
  // one of these comparisons, but a missing last would satisfy its own, which is why it gets a
  // separate check.
  EXPECT_LT(first, wide);
  EXPECT_LT(wide, last);
  EXPECT_NE(last, std::string::npos) << out;
  EXPECT_NE(shown.out.find("  0000  43 55 54 00 00 00 00 00  00 00 00 00 00 00 00 00  "
                           "|CUT.............|\n"),
            std::string::npos);
  // The last row holds bytes 128 to 134, the ones the file has (the object
  // number ends at 129).
  EXPECT_NE(shown.out.find("  0080  00 00 5a 5a 5a 5a 5a" + std::string(30, ' ') + "|..ZZZZZ|\n"),
            std::string::npos)
      << shown.out;

  // An object number may occur more than once, and show prints each record that carries it, not
  // just the first.
  DbResult two = run_db(board, {"show", "13001"});
  EXPECT_EQ(two.status, 0);
  EXPECT_NE(two.out.find("record 1, offset 0\n"), std::string::npos);
  EXPECT_NE(two.out.find("\nrecord 5, offset 552\n"), std::string::npos);
  EXPECT_NE(run_db(board, {"show", "5"}).out.find("EIGHTEEN-CHARS-NAM  (no NUL in its 18 bytes)"),
            std::string::npos);

  DbResult none = run_db(board, {"show", "4242"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "orbnote-db: no record of object 4242 in SATEL.DAT\n");
  // A malformed number is a usage error with status 2, unlike a well-formed number that matches
  // nothing, which gives 1.
  EXPECT_EQ(run_db(board, {"show", "12x"}).status, 2);
}

TEST(DbDiffTest, TableOfDatabases) {
  const std::string a = record("BIRD-1", 13001, 145.8, 0);
  const std::string b = record("BIRD-2", 21002, 437.1, 0);
  std::string a_carried = a;
  a_carried[20] = '\x01';
  // The name's field after its NUL: bytes no name shows, a change all the same.
  std::string a_after_nul = a;
  a_after_nul[10] = 'x';
  struct Case {
    const char* what;
    std::string old_db;
    std::string new_db;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"equal", a + b, a + b, 0, ""},
      {"both empty", "", "", 0, ""},
      {"a run's change", a + b, record("BIRD-1", 13001, 145.87, 1798000000) + b, 1,
       "changed record 1 (BIRD-1, object 13001)\n"
       "  beacon frequency: 145.800 -> 145.870\n"
       "  update time: never -> 2026-12-23T04:26:40Z\n"},
      {"renamed and renumbered", a, record("BIRD-1A", 13002, 145.8, 0), 1,
       "changed record 1 (BIRD-1A, object 13002)\n"
       "  name: BIRD-1 -> BIRD-1A\n"
       "  object number: 13001 -> 13002\n"},
      {"names that differ after the NUL", a, a_after_nul, 1,
       "changed record 1 (BIRD-1, object 13001)\n"
       "  name: BIRD-1 -> BIRD-1\n"},
      {"a carried field", a, a_carried, 1,
       "changed record 1 (BIRD-1, object 13001)\n"
       "  bytes 20 to 27: 5a5a5a5a5a5a5a5a -> 015a5a5a5a5a5a5a\n"},
      {"added", a, a + b, 1, "added record 2 (BIRD-2, object 21002)\n"},
      {"removed", a + b, a, 1, "removed record 2 (BIRD-2, object 21002)\n"},
      {"cut", a + b, a + b.substr(0, 133), 1,
       "changed record 2 (BIRD-2, object 21002)\n"
       "  bytes 132 to 137: 5a5a5a5a5a5a -> 5a0000000000\n"
       "  length: 138 -> 133 bytes\n"},
      {"a short tail", a, a + "xyz", 1, "length: 138 -> 141 bytes\n"},
      {"a change and a short tail", a, record("BIRD-1", 13001, 145.87, 0) + "xyz", 1,
       "changed record 1 (BIRD-1, object 13001)\n"
       "  beacon frequency: 145.800 -> 145.870\n"
       "length: 138 -> 141 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("SATEL.BAK", c.old_db);
    board.write("SATEL.DAT", c.new_db);
    DbResult result = run_db(board, {"diff"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    // The other way round, named: the same status.
    EXPECT_EQ(run_db(board, {"diff", "SATEL.DAT", "SATEL.BAK"}).status, c.status);
  }
  ScratchDir board;
  board.write("SATEL.DAT", a);
  DbResult trouble = run_db(board, {"diff"});
  EXPECT_EQ(trouble.status, 2);
  EXPECT_EQ(trouble.out, "");
  EXPECT_EQ(trouble.err,
            "orbnote-db: SATEL.BAK is not there: no run has rotated this board's database yet, so "
            "there is nothing to compare\n");
  EXPECT_EQ(run_db(board, {"diff", "SATEL.DAT"}).status, 2);
}

TEST(DbCheckTest, TableOfDatabases) {
  const std::string good = record("BIRD-1", 13001, 145.8, 0) + record("BIRD-2", 21002, 437.1, 1);
  struct Case {
    const char* what;
    std::string database;
    int status;
    std::string out;
  };
  // Findings come in record order, with the length finding after them. The cut offsets are whole
  // records: 411 = 2 * 138 + 135, so record 3 starts at 276. A repeated object number is traced to
  // its first record, so a third occurrence names record 2 again and not record 3. Among the
  // frequencies, negative zero passes because it is not below zero, negative infinity is reported
  // as infinite, and -1e-05 is printed in a form that three decimals would round to zero.
  const std::vector<Case> cases = {
      {"clean", good, 0, ""},
      {"empty", "", 0, ""},
      {"cut inside the last field", good + good.substr(0, 135), 1,
       "F: record 3: object 13001 appears again, first in record 1\n"
       "F: length 411 is not a multiple of 138: the cut record 3 starts at offset 276\n"},
      {"a short tail", good + "xy", 1,
       "F: length 278 is not a multiple of 138: the cut record 3 starts at offset 276\n"},
      {"object numbers", record("Z", 0, 1, 0) + record("N", -5, 1, 0) + record("B", 100000, 1, 0),
       1,
       "F: record 1: object number 0 outside 1 to 99999\n"
       "F: record 2: object number -5 outside 1 to 99999\n"
       "F: record 3: object number 100000 outside 1 to 99999\n"},
      {"twice and three times", good + record("AGAIN", 21002, 1, 0) + record("AGAIN", 21002, 1, 0),
       1,
       "F: record 3: object 21002 appears again, first in record 2\n"
       "F: record 4: object 21002 appears again, first in record 2\n"},
      {"no NUL", record(kFullName, 1, 1, 0), 1,
       "F: record 1: name EIGHTEEN-CHARS-NAM has no NUL in its 18 bytes\n"},
      // Characters pass whole; the field's end cuts the last one, whose
      // byte 0x80 is then escaped.
      {"no NUL, UTF-8",
       record("A\xe6\x98\x9f\xe6\x98\x9f\xe6\x98\x9f\xe6\x98\x9f\xe6\x98\x9f\xe2\x80", 1, 1, 0), 1,
       "F: record 1: name A\xe6\x98\x9f\xe6\x98\x9f\xe6\x98\x9f\xe6\x98\x9f\xe6\x98\x9f\xe2\\x80 "
       "has no NUL in its 18 bytes\n"},
      // A piece that ends at the last field's offset is no record; one byte
      // more and it is one, checked as the others.
      {"a record and 132 bytes", good.substr(0, 138) + good.substr(0, 132), 1,
       "F: length 270 is not a multiple of 138: the cut record 2 starts at offset 138\n"},
      {"a record and 133 bytes", good.substr(0, 138) + good.substr(0, 133), 1,
       "F: record 2: object 13001 appears again, first in record 1\n"
       "F: length 271 is not a multiple of 138: the cut record 2 starts at offset 138\n"},
      {"frequencies",
       record("NEG", 1, -0.5, 0) + record("NAN", 2, std::nan(""), 0) +
           record("INF", 3, std::numeric_limits<double>::infinity(), 0) +
           record("MINF", 4, -std::numeric_limits<double>::infinity(), 0) +
           record("NEGZERO", 5, -0.0, 0) + record("TINY", 6, -1e-05, 0),
       1,
       "F: record 1: beacon frequency -0.5 is negative\n"
       "F: record 2: beacon frequency is not a number\n"
       "F: record 3: beacon frequency is infinite\n"
       "F: record 4: beacon frequency is infinite\n"
       "F: record 6: beacon frequency -1e-05 is negative\n"},
      {"update times",
       record("NOW", 1, 1, static_cast<int32_t>(kNow)) +
           record("LATER", 2, 1, static_cast<int32_t>(kNow + 1)),
       1, "F: record 2: update time 2026-12-23T04:26:41Z is after now\n"},
      {"before 1970, or wrapped past 2038",
       record("OLD", 1, 1, -1) + record("WRAPPED", 2, 1, INT32_MIN), 1,
       "F: record 1: update time 1969-12-31T23:59:59Z (-1) is before 1970: a wrong time, or one "
       "past 2038, which the field cannot hold\n"
       "F: record 2: update time 1901-12-13T20:45:52Z (-2147483648) is before 1970: a wrong time, "
       "or one past 2038, which the field cannot hold\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir board;
    board.write("F", c.database);
    // Naming a file limits the check to it: none of these boards has a SATEL.BAK, yet the clean
    // case expects no note about that.
    DbResult result = run_db(board, {"check", "F"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

// Every report goes out in pieces as it is made: its memory does not grow
// with the database.
TEST(DbCommandTest, ReportsGoOutInPieces) {
  class Pieces final : public std::streambuf {
   public:
    size_t size = 0;
    size_t largest = 0;

   protected:
    int_type overflow(int_type c) override {
      ++size;
      return c;
    }
    std::streamsize xsputn(const char*, std::streamsize count) override {
      size += static_cast<size_t>(count);
      largest = std::max(largest, static_cast<size_t>(count));
      return count;
    }
  };
  ScratchDir board;
  std::string database;
  std::string backup;
  for (int i = 0; i < 2000; ++i) {
    // Every record of one object, on a negative frequency: show shows each,
    // check finds each, diff changes each.
    database += record("AGAIN", 13001, -1.0 - i, 0);
    backup += record("AGAIN", 13001, 1.0, 0);
  }
  board.write("SATEL.DAT", database);
  board.write("SATEL.BAK", backup);
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"list"}, {"show", "13001"}, {"diff"}, {"check"}}) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {"-C", board.path()};
    args.insert(args.end(), command.begin(), command.end());
    Pieces pieces;
    std::ostream out(&pieces);
    std::ostringstream err;
    FixedClock clock(RunStamp{2026, 12, 23, 7, 6, 40}, kNow);
    DbContext context{out, err, clock};
    (void)run_orbnote_db(args, context);
    EXPECT_GT(pieces.size, 64u * 1024);
    EXPECT_LT(pieces.largest, 17u * 1024);
  }
}

// A stream that asks, at each write, whether anyone holds the board's run
// lock: a run that comes then takes it at once, or says it waits.
class LockProbe final : public std::streambuf {
 public:
  explicit LockProbe(std::string dir) : dir_(std::move(dir)) {}
  ~LockProbe() override {
    for (std::thread& run : runs_) run.join();
  }

  std::string text;
  int writes_under_the_lock = 0;

 protected:
  int_type overflow(int_type c) override {
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    enum { kNone, kTook, kWaited };
    auto result = std::make_shared<std::atomic<int>>(kNone);
    runs_.emplace_back([this, result] {
      platform::DirectoryLock lock;
      Status status = lock.acquire(dir_, [result] { *result = kWaited; });
      int none = kNone;
      result->compare_exchange_strong(none, kTook);
      EXPECT_TRUE(status.ok()) << status.message();
    });
    while (*result == kNone) std::this_thread::yield();
    if (*result == kWaited) ++writes_under_the_lock;
    text.append(data, static_cast<size_t>(size));
    return size;
  }

 private:
  std::string dir_;
  std::vector<std::thread> runs_;
};

// No command holds the run lock while it writes, on standard output or on
// standard error: a reader whose output is not taken holds no run.
TEST(DbCommandTest, NoCommandWritesUnderTheLock) {
  const std::string database = record("BIRD-1", 13001, -145.8, 0);
  struct Case {
    std::vector<std::string> args;
    bool backup;  // SATEL.BAK is there
  };
  const std::vector<Case> cases = {
      {{"list"}, true},         {{"show", "13001"}, true},
      {{"show", "4242"}, true}, {{"diff"}, true},
      {{"diff"}, false},        {{"check"}, true},
      {{"check"}, false},       {{"preview", "b.txt"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") +
                 (c.backup ? "" : ", no SATEL.BAK"));
    ScratchDir board;
    board.write("SATEL.DAT", database);
    if (c.backup) board.write("SATEL.BAK", record("BIRD-1", 13001, 145.8, 0));
    board.write("b.txt", "13001: a block\nBeacon frequency:\n13001: BIRD-1 B145.9\n");
    std::vector<std::string> args = {"-C", board.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    LockProbe out_probe(board.path());
    LockProbe err_probe(board.path());
    std::ostream out(&out_probe);
    std::ostream err(&err_probe);
    FixedClock clock(RunStamp{2026, 12, 23, 7, 6, 40}, kNow);
    DbContext context{out, err, clock};
    (void)run_orbnote_db(args, context);
    EXPECT_NE(out_probe.text + err_probe.text, "");
    EXPECT_EQ(out_probe.writes_under_the_lock, 0) << out_probe.text;
    EXPECT_EQ(err_probe.writes_under_the_lock, 0) << err_probe.text;
  }
}

TEST(DbCommandTest, NamesFromTheCommandLineGoThroughTheTerminalRule) {
  ScratchDir board;
  // 0x9b is a C1 control that terminals can take as the start of a control sequence. The name must
  // appear escaped in the error, and the raw byte must not appear at all.
  DbResult missing = run_db(board, {"list", "\x9bgone"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("\\x9bgone: "), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find('\x9b'), std::string::npos) << missing.err;
  EXPECT_EQ(run_db(board, {"\x1bx"}).err,
            "orbnote-db: '\\x1bx' is not a command; 'orbnote-db help' lists them\n");
  // Printed raw, these bytes are the terminal sequence that sets the window title, ended by BEL.
  // Some file systems refuse such a name, so this part comes after the checks that need no such
  // file, which have run by the time the test skips.
  const std::string name = "t\x1b]0;x\x07.dat";
  try {
    board.write(name, record("BIRD-1", 0, 1, 0));
  } catch (const std::exception& e) {
    GTEST_SKIP() << "the file system takes no such name: " << e.what();
  }
  DbResult checked = run_db(board, {"check", name});
  EXPECT_EQ(checked.out, "t\\x1b]0;x\\x07.dat: record 1: object number 0 outside 1 to 99999\n");
  DbResult none = run_db(board, {"show", "5", name});
  EXPECT_EQ(none.err, "orbnote-db: no record of object 5 in t\\x1b]0;x\\x07.dat\n");
}

TEST(DbCommandTest, HelpVersionAndUsage) {
  ScratchDir board;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts;  // "" for no output
    std::string err_starts;
  };
  const std::vector<Case> cases = {
      {{"help"}, 0, "usage: orbnote-db [-C DIR] COMMAND", ""},
      {{"--help"}, 0, "usage: orbnote-db [-C DIR] COMMAND", ""},
      {{"help", "list"}, 0, "usage: orbnote-db list [--csv] [FILE]\n", ""},
      {{"list", "--help"}, 0, "usage: orbnote-db list [--csv] [FILE]\n", ""},
      {{"preview", "--help"}, 0, "usage: orbnote-db preview [--json] BULLETIN\n", ""},
      {{"--version"}, 0, "orbnote-db 2.0\n", ""},
      {{}, 2, "", "usage: orbnote-db"},
      {{"frobnicate"}, 2, "", "orbnote-db: 'frobnicate' is not a command"},
      {{"help", "frobnicate"}, 2, "", "orbnote-db: no help for 'frobnicate'"},
      {{"--frob"}, 2, "", "orbnote-db: unknown option '--frob'"},
      {{"list", "--tsv"}, 2, "", "orbnote-db: unexpected argument '--tsv'"},
      {{"list", "A", "B"}, 2, "", "orbnote-db: unexpected argument 'B'"},
      {{"show"}, 2, "", "orbnote-db: show takes an object number"},
      {{"show", "99999999999"}, 2, "", "orbnote-db: '99999999999' is not an object number"},
      {{"check", "A", "B"}, 2, "", "orbnote-db: check takes one file or none"},
      {{"preview"}, 2, "", "orbnote-db: preview takes one bulletin"},
      {{"preview", "--json"}, 2, "", "orbnote-db: preview takes one bulletin"},
      {{"preview", "--json", "a", "b"}, 2, "", "orbnote-db: preview takes one bulletin"},
      {{"preview", "--xml", "a"}, 2, "", "orbnote-db: preview takes one bulletin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0] + " ...");
    DbResult result = run_db(board, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out.substr(0, c.out_starts.size()), c.out_starts);
    if (c.out_starts.empty()) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(result.err.substr(0, c.err_starts.size()), c.err_starts);
  }
  std::ostringstream out;
  std::ostringstream err;
  FixedClock clock(RunStamp{}, 0);
  DbContext context{out, err, clock};
  EXPECT_EQ(run_orbnote_db({"-C"}, context), 2);
  EXPECT_EQ(err.str(), "orbnote-db: -C needs a directory\n");
}

}  // namespace
}  // namespace orbnote

namespace orbnote {
namespace {

// preview --json: the warnings alone on standard output, the run's exit
// status, and why the run would stop apart on standard error.
TEST(DbCommandTest, PreviewJson) {
  ScratchDir board;
  board.write("b.txt", "Beacon frequency:\n13001: BIRD-1 145.870\n");
  board.write("SATEL.DAT", record("BIRD-1", 13001, 145.5, 0));
  DbResult result = run_db(board, {"preview", "--json", "b.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The name as the program joins it, in its JSON form.
  std::string file;
  append_json_string(file, BoardDir(board.path()).path("b.txt"));
  EXPECT_EQ(result.out, "{\"file\": " + file +
                            ", \"line\": 2, \"lines\": [[2, 2]], \"kind\": \"frequency word's "
                            "first character\", \"text\": \"frequency word '145.870' read as "
                            "45.870 (its first character is never part of the number): write it "
                            "as 'B145.870'\", \"fixes\": [{\"line\": 2, \"replace\": \"13001: "
                            "BIRD-1 B145.870\"}]}\n");

  board.make_dir("SATEL.BAK");
  result = run_db(board, {"preview", "--json", "b.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.find("Documents:"), std::string::npos);
  EXPECT_EQ(result.err.rfind("orbnote-db: the run would stop: cannot rename ", 0), 0u)
      << result.err;
}

}  // namespace
}  // namespace orbnote
