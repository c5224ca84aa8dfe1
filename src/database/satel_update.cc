#include "database/satel_update.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "common/console.h"
#include "database/satel_record.h"
#include "platform/board.h"
#include "platform/dos_text.h"
#include "platform/file.h"

namespace orbnote {
namespace {

// The table's entries grouped by object number, each object's entries kept
// in table order, so that a record finds its entries without a pass over
// all of them.
//
// A small table is a list sorted by object number (a stable sort), searched
// by halving: it stays in the processor's cache. For a large table (a whole
// catalogue) the numbers a bulletin can give, 0 to 99999, get an array that
// tells where each object's frequencies start among the frequencies sorted
// by object number: a look-up reads one place in that array, which still
// fits the cache, and one among the frequencies. Its 400 KB are worth their
// setting up only for a large table. Entries for other numbers, which no
// bulletin line gives, stay in the sorted list.
class EntryIndex {
 public:
  // `with_lines`: the entries a large table gives keep their bulletin line
  // (a small table's always do).
  EntryIndex(const BeaconTable& table, bool with_lines) {
    if (table.size() >= UINT32_MAX) throw std::bad_alloc();
    const bool direct = table.size() >= kDirectEntries;
    if (direct) starts_.assign(kDirectRange + 1, 0);
    for (const BeaconEntry& entry : table) {
      if (direct && in_direct_range(entry.object_number)) {
        ++starts_[static_cast<size_t>(entry.object_number)];
      } else {
        sorted_.push_back(entry);
      }
    }
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const BeaconEntry& a, const BeaconEntry& b) {
                       return a.object_number < b.object_number;
                     });
    if (!direct) return;
    // The counts become where each object's frequencies end; the table,
    // taken from its last entry, fills each object's place from its end, and
    // so leaves starts_[n] where they start, in table order.
    uint32_t end = 0;
    for (uint32_t& start : starts_) {
      end += start;
      start = end;
    }
    frequencies_.resize(end);
    if (with_lines) lines_.resize(end);
    for (size_t i = table.size(); i-- > 0;) {
      const BeaconEntry& entry = table[i];
      if (in_direct_range(entry.object_number)) {
        const uint32_t at = --starts_[static_cast<size_t>(entry.object_number)];
        frequencies_[at] = entry.frequency;
        if (with_lines) lines_[at] = entry.line_number;
      }
    }
  }

  // Calls `apply` with each entry for `object_number`, in table order.
  template <typename Apply>
  void for_each(int32_t object_number, Apply apply) const {
    if (!starts_.empty() && in_direct_range(object_number)) {
      const size_t n = static_cast<size_t>(object_number);
      for (uint32_t i = starts_[n]; i < starts_[n + 1]; ++i) {
        apply(BeaconEntry{object_number, frequencies_[i], lines_.empty() ? 0 : lines_[i]});
      }
      return;
    }
    auto it = std::lower_bound(
        sorted_.begin(), sorted_.end(), object_number,
        [](const BeaconEntry& entry, int32_t n) { return entry.object_number < n; });
    for (; it != sorted_.end() && it->object_number == object_number; ++it) apply(*it);
  }

 private:
  static constexpr size_t kDirectEntries = 16 * 1024;
  static constexpr int32_t kDirectRange = 100000;  // object numbers 0 to 99999

  static bool in_direct_range(int32_t object_number) {
    return object_number >= 0 && object_number < kDirectRange;
  }

  std::vector<BeaconEntry> sorted_;
  std::vector<uint32_t> starts_;  // kDirectRange + 1 of them for a large table
  std::vector<double> frequencies_;
  std::vector<int64_t> lines_;  // beside frequencies_, when asked for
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
    // A stream that takes nothing (failed, or set so by a preview) gets no
    // line formatted for it.
    if (!out_.good()) return;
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
                    platform::File& new_db, std::ostream& out, RunObserver* observer) {
  const int32_t update_time = record_time(clock.calendar_time());
  out << console::kUpdatingDatabase;
  const EntryIndex index(table, observer != nullptr);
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
      if (observer) {
        observer->record_changed(record.name(), record.object_number(), record.beacon_frequency(),
                                 entry.frequency, entry.line_number);
      }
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
Status rotate_files(platform::Board& board) {
  Status status = board.remove(kBackupName);
  if (!status.ok() && !status.is_not_found()) return status;
  status = board.link(kDatabaseName, kBackupName);
  const bool renamed_away = status.is_not_supported();
  if (renamed_away) {
    ORBNOTE_RETURN_IF_ERROR(board.rename(kDatabaseName, kBackupName));
  } else if (!status.ok()) {
    return status;
  }
  status = board.replace(kNewDatabaseName, kDatabaseName);
  if (!status.ok()) {
    // The old database gets its name back; the failure is reported either way.
    if (renamed_away) (void)board.rename(kBackupName, kDatabaseName);
    return status;
  }
  return board.sync();
}

}  // namespace

Status update_satel_database(const BeaconTable& table, platform::Board& board, const Clock& clock,
                             std::ostream& out, std::ostream& err, RunObserver* observer) {
  platform::File new_db;
  ORBNOTE_RETURN_IF_ERROR(board.create(kNewDatabaseName, &new_db));
  platform::File old_db;
  Status status = board.open_read(kDatabaseName, &old_db);
  if (!status.ok()) {
    out << console::kDatabaseNotFound;
    // The console says "not found" whatever the cause; name a different one.
    if (!status.is_not_found()) err << "orbnote: " << status.message() << '\n';
    return Status::Ok();
  }
  ORBNOTE_RETURN_IF_ERROR(copy_records(table, clock, old_db, new_db, out, observer));
  return rotate_files(board);
}

}  // namespace orbnote
