// Fuzz target: the database pass on an arbitrary SATEL.DAT and beacon table.
//
// Input layout:
//   byte 0        bits 0-4: number of table entries (0 to 31)
//                 bit 5:    a SATEL.BAK is on the board before the pass
//                 bit 6:    there is no SATEL.DAT
//   12 bytes      per entry: object number (int32 LE), frequency (double LE);
//                 an entry whose frequency is zero or not finite is left out,
//                 as the scanner never makes one
//   the rest      SATEL.DAT's bytes
//
// Checked after every pass: the console, and every byte of every file left on
// the board, against the record reading rule and the update rule.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "common/board_files.h"
#include "common/coding.h"
#include "common/console.h"
#include "common/run_stamp.h"
#include "database/satel_record.h"
#include "database/satel_update.h"
#include "fuzz_board.h"
#include "platform/board.h"
#include "scanner/beacon_table.h"

namespace orbnote::fuzz {
namespace {

constexpr int64_t kUpdateTime = 795258307;  // 1995-03-15 09:05:07 UTC
constexpr size_t kEntrySize = 12;
constexpr std::string_view kOldBackup = "previous backup";

// The number of records the reading rule finds in a file of `size` bytes: a
// trailing piece counts when it reaches into the last field (offset 132).
size_t expected_record_count(size_t size) {
  return size / kSatelRecordSize + (size % kSatelRecordSize > kLastFieldOffset ? 1 : 0);
}

// Record `index` of the old database as the pass must see it: a cut last
// record has zero bytes where the file ends.
std::string old_record(std::string_view old_db, size_t index) {
  std::string record(kSatelRecordSize, '\0');
  std::string_view piece = old_db.substr(index * kSatelRecordSize, kSatelRecordSize);
  std::memcpy(record.data(), piece.data(), piece.size());
  return record;
}

std::string_view record_name(std::string_view record) {
  std::string_view field = record.substr(kNameOffset, kNameSize);
  return field.substr(0, std::min(field.find('\0'), field.size()));
}

int32_t record_object(std::string_view record) {
  return static_cast<int32_t>(
      decode_fixed32(reinterpret_cast<const uint8_t*>(record.data() + kObjectNumberOffset)));
}

bool in_replaced_field(size_t offset) {
  return (offset >= kBeaconFrequencyOffset && offset < kBeaconFrequencyOffset + 8) ||
         (offset >= kUpdateTimeOffset && offset < kUpdateTimeOffset + 4);
}

void check_pass(const BeaconTable& table, std::string_view old_db, const std::string& new_db,
                const std::string& console) {
  const size_t count = expected_record_count(old_db.size());
  check(
      new_db.size() == count * kSatelRecordSize, "SATEL.DAT holds the records read",
      "old size " + std::to_string(old_db.size()) + ", new size " + std::to_string(new_db.size()));
  std::string expected_console(console::kUpdatingDatabase);
  uint8_t time_bytes[4];
  encode_fixed32(time_bytes, static_cast<uint32_t>(static_cast<uint64_t>(kUpdateTime)));
  for (size_t i = 0; i < count; ++i) {
    const std::string before = old_record(old_db, i);
    const std::string_view after(new_db.data() + i * kSatelRecordSize, kSatelRecordSize);
    const std::string where = "record " + std::to_string(i);
    const BeaconEntry* last = nullptr;
    for (const BeaconEntry& entry : table) {
      if (entry.object_number != record_object(before)) continue;
      last = &entry;
      expected_console +=
          changed_record_line(record_name(before), entry.object_number, entry.frequency);
    }
    for (size_t offset = 0; offset < kSatelRecordSize; ++offset) {
      if (last != nullptr && in_replaced_field(offset)) continue;
      check(after[offset] == before[offset], "bytes outside the replaced fields are kept",
            where + ", offset " + std::to_string(offset));
    }
    if (last == nullptr) continue;
    uint8_t frequency_bytes[8];
    encode_double(frequency_bytes, last->frequency);
    check(std::memcmp(after.data() + kBeaconFrequencyOffset, frequency_bytes, 8) == 0,
          "a matched record holds the last matching entry's frequency", where);
    check(std::memcmp(after.data() + kUpdateTimeOffset, time_bytes, 4) == 0,
          "a matched record holds the update time", where);
  }
  check(console == expected_console, "the console shows one line per applied entry",
        "got:\n" + console + "expected:\n" + expected_console);
}

}  // namespace
}  // namespace orbnote::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbnote;
  using namespace orbnote::fuzz;
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const bool had_backup = (flags & 0x20) != 0;
  const bool has_database = (flags & 0x40) == 0;
  size_t pos = 1;
  BeaconTable table;
  for (int n = flags & 0x1f; n > 0 && size - pos >= kEntrySize; --n, pos += kEntrySize) {
    const int32_t object = static_cast<int32_t>(decode_fixed32(data + pos));
    const double frequency = decode_double(data + pos + 4);
    if (frequency != 0.0 && std::isfinite(frequency)) table.push_back({object, frequency});
  }
  std::string old_db;
  old_db.append(reinterpret_cast<const char*>(data + pos), size - pos);

  const testing::ScratchDir& dir = board_dir();
  empty_board(dir);
  if (has_database) dir.write(kDatabaseName, old_db);
  if (had_backup) dir.write(kBackupName, kOldBackup);

  const FixedClock clock(RunStamp{1995, 3, 15, 9, 5, 7}, kUpdateTime);
  std::ostringstream out;
  std::ostringstream err;
  platform::SystemBoard board{BoardDir(dir.path())};
  const Status status = update_satel_database(table, board, clock, out, err);
  check(status.ok(), "the pass succeeds on a healthy board", status.message());
  check(err.str().empty(), "nothing on the error stream", err.str());

  std::map<std::string, std::string> files = dir.files();
  if (!has_database) {
    check(out.str() == console::kDatabaseNotFound, "a missing SATEL.DAT is reported", out.str());
    std::map<std::string, std::string> expected = {{std::string(kNewDatabaseName), ""}};
    if (had_backup) expected[std::string(kBackupName)] = std::string(kOldBackup);
    check(files == expected, "only an empty SATEL.$$$ is added without SATEL.DAT");
    return 0;
  }
  check(files.size() == 2 && files.count(std::string(kDatabaseName)) == 1 &&
            files.count(std::string(kBackupName)) == 1,
        "the board ends with SATEL.DAT and SATEL.BAK alone");
  check(files[std::string(kBackupName)] == old_db, "SATEL.BAK is the old database");
  check_pass(table, old_db, files[std::string(kDatabaseName)], out.str());
  return 0;
}
