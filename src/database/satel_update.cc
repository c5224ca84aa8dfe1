#include "database/satel_update.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "database/satel_record.h"
#include "driver/console.h"
#include "platform/dos_text.h"
#include "platform/file.h"

namespace orbnote {
namespace {

// The table's entries grouped by object number, each object's entries kept
// in table order, so a record finds its entries without a pass over all: a
// hash table from object number to the object's first entry, and for every
// entry the next one of the same object. Building it and each look-up take
// constant time per entry; it holds 12 bytes per entry.
class EntryIndex {
 public:
  explicit EntryIndex(const BeaconTable& table) : table_(table), next_(table.size(), kNone) {
    if (table.size() >= kNone) throw std::bad_alloc();
    size_t capacity = 16;
    int shift = 60;
    while (capacity < 2 * table.size()) {  // at most half full
      capacity *= 2;
      --shift;
    }
    heads_.assign(capacity, kNone);
    mask_ = capacity - 1;
    shift_ = shift;
    // From the last entry to the first, each entry going to the front of its
    // object's chain, so that every chain ends up in table order.
    for (size_t i = table.size(); i-- > 0;) {
      uint32_t& head = heads_[slot(table[i].object_number)];
      next_[i] = head;
      head = static_cast<uint32_t>(i);
    }
  }

  // Calls `apply` with each entry for `object_number`, in table order.
  template <typename Apply>
  void for_each(int32_t object_number, Apply apply) const {
    for (uint32_t i = heads_[slot(object_number)]; i != kNone; i = next_[i]) apply(table_[i]);
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The slot of `object_number`: where the hash points, or the first slot
  // after it (probing linearly) that is free or holds that object's chain.
  size_t slot(int32_t object_number) const {
    // Fibonacci hashing: the top bits of the number times 2^64 / phi, so
    // that consecutive numbers spread over the whole table.
    const uint64_t product =
        static_cast<uint64_t>(static_cast<uint32_t>(object_number)) * 0x9E3779B97F4A7C15u;
    size_t i = static_cast<size_t>(product >> shift_);
    while (heads_[i] != kNone && table_[heads_[i]].object_number != object_number) {
      i = (i + 1) & mask_;
    }
    return i;
  }

  const BeaconTable& table_;
  std::vector<uint32_t> next_;
  std::vector<uint32_t> heads_;
  size_t mask_ = 0;
  int shift_ = 0;  // 64 minus the bits of a slot number
};

// The console lines of the copy, passed to `out` in large pieces: all of
// them by the time the copy returns, also when it fails.
class ConsoleLines {
 public:
  explicit ConsoleLines(std::ostream& out) : out_(out) {}
  ~ConsoleLines() { flush(); }
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;

  void add_record_changed(const SatelRecord& record) {
    console::append_record_changed(text_, record.name(), record.object_number(),
                                   record.beacon_frequency());
    if (text_.size() >= kPieceSize) flush();
  }

  void flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  static constexpr size_t kPieceSize = 16 * 1024;

  std::ostream& out_;
  std::string text_;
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
  ConsoleLines lines(out);
  for (;;) {
    int last_field_bytes = 0;
    ORBNOTE_RETURN_IF_ERROR(read_satel_record(reader, &record, &last_field_bytes));
    if (last_field_bytes == 0) break;
    index.for_each(record.object_number(), [&](const BeaconEntry& entry) {
      record.set_beacon_frequency(entry.frequency);
      record.set_update_time(update_time);
      lines.add_record_changed(record);
    });
    ORBNOTE_RETURN_IF_ERROR(write_satel_record(writer, record));
  }
  lines.flush();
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
