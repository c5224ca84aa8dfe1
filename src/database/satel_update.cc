#include "database/satel_update.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "database/satel_record.h"
#include "driver/console.h"
#include "platform/dos_text.h"
#include "platform/file.h"

namespace orbnote {
namespace {

// The table's entries grouped by object number, each object's entries kept
// in table order, so a record finds its entries without a pass over all.
class EntryIndex {
 public:
  explicit EntryIndex(const BeaconTable& table) : table_(table), order_(table.size()) {
    std::iota(order_.begin(), order_.end(), 0u);
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
      return table_[a].object_number < table_[b].object_number;
    });
  }

  // Calls `apply` with each entry for `object_number`, in table order.
  template <typename Apply>
  void for_each(int32_t object_number, Apply apply) const {
    auto first = std::lower_bound(order_.begin(), order_.end(), object_number,
                                  [&](uint32_t i, int32_t n) { return table_[i].object_number < n; });
    for (auto it = first; it != order_.end() && table_[*it].object_number == object_number; ++it) {
      apply(table_[*it]);
    }
  }

 private:
  const BeaconTable& table_;
  std::vector<uint32_t> order_;
};

// The update time as the record stores it: the low 32 bits of the calendar
// time, as a signed count.
int32_t record_time(int64_t calendar_time) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(calendar_time)));
}

Status copy_records(const BeaconTable& table, const Clock& clock, platform::File& old_db,
                    platform::File& new_db, std::ostream& out) {
  const int32_t update_time = record_time(clock.calendar_time());
  out << console::kUpdatingDatabase;
  const EntryIndex index(table);
  SatelReader reader(&old_db);
  platform::WriteBuffer writer(1024 * kSatelRecordSize);
  writer.attach(&new_db);
  SatelRecord record;
  for (;;) {
    int last_field_bytes = 0;
    ORBNOTE_RETURN_IF_ERROR(read_satel_record(reader, &record, &last_field_bytes));
    if (last_field_bytes == 0) break;
    index.for_each(record.object_number(), [&](const BeaconEntry& entry) {
      record.set_beacon_frequency(entry.frequency);
      record.set_update_time(update_time);
      out << console::record_changed(record.name(), record.object_number(),
                                     record.beacon_frequency());
    });
    ORBNOTE_RETURN_IF_ERROR(write_satel_record(writer, record));
  }
  // The new database must be whole on disk before it may take the name.
  ORBNOTE_RETURN_IF_ERROR(writer.flush());
  ORBNOTE_RETURN_IF_ERROR(new_db.sync());
  ORBNOTE_RETURN_IF_ERROR(new_db.close());
  return old_db.close();
}

// Makes SATEL.$$$ the database and the previous database SATEL.BAK, so that
// SATEL.DAT names a complete database at every instant: SATEL.BAK becomes a
// second name of the old database, then SATEL.$$$ replaces SATEL.DAT in one
// rename. Without hard links, the old database is renamed away first, and
// renamed back should SATEL.$$$ fail to take its place.
Status rotate_files(const BoardDir& board) {
  const std::string database = board.path(kDatabaseName);
  const std::string backup = board.path(kBackupName);
  const std::string fresh = board.path(kNewDatabaseName);
  Status status = platform::remove_file(backup);
  if (!status.ok() && !status.is_not_found()) return status;
  status = platform::link_file(database, backup);
  const bool renamed_away = status.is_not_supported();
  if (renamed_away) {
    ORBNOTE_RETURN_IF_ERROR(platform::rename_file(database, backup));
  } else if (!status.ok()) {
    return status;
  }
  status = platform::replace_file(fresh, database);
  if (!status.ok()) {
    // The old database gets its name back; the failure is reported either way.
    if (renamed_away) (void)platform::rename_file(backup, database);
    return status;
  }
  return platform::sync_directory(board.self());
}

}  // namespace

Status update_satel_database(const BeaconTable& table, const BoardDir& board,
                             const Clock& clock, std::ostream& out, std::ostream& err) {
  platform::File new_db;
  ORBNOTE_RETURN_IF_ERROR(platform::File::create(board.path(kNewDatabaseName), &new_db));
  platform::File old_db;
  Status status = platform::File::open_read(board.path(kDatabaseName), &old_db);
  if (!status.ok()) {
    out << console::kDatabaseNotFound;
    // The console says "not found" whatever the cause; name a different one.
    if (!status.is_not_found()) err << "orbnote: " << status.message() << '\n';
    return Status::Ok();
  }
  ORBNOTE_RETURN_IF_ERROR(copy_records(table, clock, old_db, new_db, out));
  return rotate_files(board);
}

}  // namespace orbnote
