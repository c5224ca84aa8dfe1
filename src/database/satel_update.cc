#include "database/satel_update.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "common/board_files.h"
#include "common/console.h"
#include "database/satel_record.h"
#include "platform/board.h"
#include "platform/dos_text.h"
#include "platform/file.h"
#include "platform/process.h"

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
    if (direct) starts_.assign(kObjectNumberLimit + 1, 0);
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

  static bool in_direct_range(int32_t object_number) {
    return object_number >= 0 && object_number < kObjectNumberLimit;
  }

  std::vector<BeaconEntry> sorted_;
  std::vector<uint32_t> starts_;  // kObjectNumberLimit + 1 of them for a large table
  std::vector<double> frequencies_;
  std::vector<int64_t> lines_;  // beside frequencies_, when asked for
};

// The console lines of the copy, passed to `out` in large pieces: all of
// them by the time the copy returns, also when it fails.
class ConsoleLines {
 public:
  explicit ConsoleLines(std::ostream& out) : pieces_(out) {}

  void add_record_changed(const SatelRecord& record) {
    // A stream that takes nothing (failed, or set so by a preview) gets no
    // line formatted for it.
    if (!pieces_.stream().good()) return;
    console::append_record_changed(pieces_.text(), record.name(), record.object_number(),
                                   record.beacon_frequency());
    pieces_.line_done();
  }
  void flush() { pieces_.flush(); }

 private:
  console::Pieces pieces_;
};

// The update time as the record stores it: the low 32 bits of the calendar
// time, as a signed count.
int32_t record_time(int64_t calendar_time) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(calendar_time)));
}

// The table's object numbers that a record of SATEL.DAT matched, marked
// during the copy: for a large table an array over the numbers a bulletin
// can give (1 to 99999), for a small one its sorted numbers.
class MatchedObjects {
 public:
  explicit MatchedObjects(const BeaconTable& table) {
    if (table.size() >= kLargeTable) {
      marks_.assign(kObjectNumberLimit, 0);
      return;
    }
    for (const BeaconEntry& entry : table) numbers_.push_back(entry.object_number);
    std::sort(numbers_.begin(), numbers_.end());
    numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
    marks_.assign(numbers_.size(), 0);
  }

  // `object_number` has entries in the table.
  void mark(int32_t object_number) {
    const size_t at = place(object_number);
    if (at < marks_.size()) marks_[at] = 1;
  }
  bool has(int32_t object_number) const {
    const size_t at = place(object_number);
    return at < marks_.size() && marks_[at] != 0;
  }

 private:
  static constexpr size_t kLargeTable = 16 * 1024;

  // Where the mark of `object_number` is; past the marks when it has none.
  size_t place(int32_t object_number) const {
    if (numbers_.empty()) {
      const bool in_range = object_number > 0 && object_number < kObjectNumberLimit;
      return in_range && !marks_.empty() ? static_cast<size_t>(object_number) : marks_.size();
    }
    auto it = std::lower_bound(numbers_.begin(), numbers_.end(), object_number);
    if (it == numbers_.end() || *it != object_number) return marks_.size();
    return static_cast<size_t>(it - numbers_.begin());
  }

  std::vector<int32_t> numbers_;
  std::vector<uint8_t> marks_;
};

void warn_cut_record(size_t bytes, Warnings& warnings) {
  if (bytes == 0 || bytes == kSatelRecordSize) return;
  if (!warnings.count(WarningKind::kDatabaseCutRecord)) return;
  std::string text = "ends in a cut record of " + std::to_string(bytes) + " bytes (" +
                     std::string(kDatabaseName) + "'s length is not a multiple of " +
                     std::to_string(kSatelRecordSize) + "): ";
  if (bytes <= kLastFieldOffset) {
    text += "it is dropped";
  } else {
    text += "it is completed with " + std::to_string(kSatelRecordSize - bytes) + " zero bytes";
  }
  Diagnostic diagnostic;
  diagnostic.kind = WarningKind::kDatabaseCutRecord;
  diagnostic.file = kDatabaseName;
  diagnostic.text = std::move(text);
  warnings.show(diagnostic);
}

// No database to store the bulletin's entries in: one warning for them all,
// about every line that gave one.
void warn_no_database(const BeaconTable& table, Warnings& warnings) {
  if (table.empty() || !warnings.count(WarningKind::kDatabaseMissing)) return;
  Diagnostic diagnostic;
  diagnostic.kind = WarningKind::kDatabaseMissing;
  diagnostic.file = kDatabaseName;
  for (const BeaconEntry& entry : table) {
    if (!diagnostic.lines.empty() && entry.line_number >= diagnostic.lines.back().first &&
        entry.line_number <= diagnostic.lines.back().last + 1) {
      diagnostic.lines.back().last = std::max(diagnostic.lines.back().last, entry.line_number);
    } else {
      diagnostic.lines.push_back({entry.line_number, entry.line_number});
    }
  }
  const size_t n = table.size();
  diagnostic.text = "not found: " + std::to_string(n) +
                    (n == 1 ? " beacon entry" : " beacon entries") + " of the bulletin " +
                    (n == 1 ? "is" : "are") +
                    " not stored (a run stores frequencies only in the records of an existing " +
                    std::string(kDatabaseName) + ")";
  warnings.show(diagnostic);
}

void warn_objects_not_recorded(const BeaconTable& table, const MatchedObjects& matched,
                               Warnings& warnings) {
  for (const BeaconEntry& entry : table) {
    if (matched.has(entry.object_number)) continue;
    if (!warnings.count(WarningKind::kObjectNotInDatabase)) continue;
    warnings.show_at(entry.line_number,
                     "object " + std::to_string(entry.object_number) + " has no record in " +
                         std::string(kDatabaseName) + ": its frequency " +
                         console::three_decimals(entry.frequency) + " is not stored");
  }
}

Status copy_records(const BeaconTable& table, const Clock& clock, platform::Board& board,
                    platform::File& old_db, platform::File& new_db, std::ostream& out,
                    Warnings& warnings, RunObserver* observer,
                    const std::function<Status(bool*)>& before_sync) {
  const int32_t update_time = record_time(clock.calendar_time());
  out << console::kUpdatingDatabase;
  const EntryIndex index(table, observer != nullptr);
  SatelReader reader(&old_db);
  platform::WriteBuffer writer(1024 * kSatelRecordSize);
  writer.attach(&new_db);
  SatelRecord record;
  ConsoleLines lines(out);
  MatchedObjects matched_objects(table);
  size_t cut_record_bytes = 0;
  for (;;) {
    int last_field_bytes = 0;
    ORBNOTE_RETURN_IF_ERROR(read_satel_record(reader, &record, &last_field_bytes));
    if (reader.last_record_bytes() != kSatelRecordSize) {
      if (reader.last_record_bytes() != 0) cut_record_bytes = reader.last_record_bytes();
      if (last_field_bytes == 0) break;
    }
    bool matched = false;
    index.for_each(record.object_number(), [&](const BeaconEntry& entry) {
      matched = true;
      if (observer) {
        observer->record_changed(record.name(), record.object_number(), record.beacon_frequency(),
                                 entry.frequency, entry.line_number);
      }
      record.set_beacon_frequency(entry.frequency);
      record.set_update_time(update_time);
      lines.add_record_changed(record);
    });
    if (matched) matched_objects.mark(record.object_number());
    ORBNOTE_RETURN_IF_ERROR(write_satel_record(writer, record));
  }
  lines.flush();
  warn_cut_record(cut_record_bytes, warnings);
  warn_objects_not_recorded(table, matched_objects, warnings);
  ORBNOTE_RETURN_IF_ERROR(writer.flush());
  // The new database is the old one's successor: same mode, same owner.
  ORBNOTE_RETURN_IF_ERROR(board.copy_identity(old_db, new_db));
  // What else must be on the disk before the new database takes the name
  // goes in the same flush.
  bool synced = false;
  if (before_sync) ORBNOTE_RETURN_IF_ERROR(before_sync(&synced));
  // The new database must be whole on disk before it may take the name.
  if (!synced) ORBNOTE_RETURN_IF_ERROR(board.sync_document(kNewDatabaseName, &new_db));
  ORBNOTE_RETURN_IF_ERROR(new_db.close());
  return old_db.close();
}

// Gives the previous database the name SATEL.BAK so that SATEL.BAK is a
// whole database at every instant: the old one until a single rename puts
// the new one in its place. The new name is made under SATEL.BK$ first: a
// second name of SATEL.DAT or, where the system refuses one, a copy whole
// on disk. A leftover SATEL.BK$ in the way (a stopped rotation's) is
// deleted.
Status back_up_database(platform::Board& board) {
  Status status = board.link(kDatabaseName, kBackupCopyName);
  if (!status.ok() && !status.is_not_supported()) {
    // A stopped rotation's SATEL.BK$ may be in the way: without it, once more.
    Status removed = board.remove(kBackupCopyName);
    if (!removed.ok() && !removed.is_not_found()) return removed;
    if (removed.ok()) status = board.link(kDatabaseName, kBackupCopyName);
  }
  if (status.is_not_supported()) {
    status = board.remove(kBackupCopyName);
    if (!status.ok() && !status.is_not_found()) return status;
    status = board.copy(kDatabaseName, kBackupCopyName);
  }
  if (status.ok()) status = board.replace(kBackupCopyName, kBackupName);
  if (!status.ok()) {
    // Nothing of the rotation is left behind: SATEL.BAK and SATEL.DAT are
    // as they were.
    (void)board.remove(kBackupCopyName);
    return status;
  }
  // Where SATEL.BAK was a second name of SATEL.DAT already (a rotation
  // stopped after that step), the rename leaves SATEL.BK$ as it is.
  status = board.remove(kBackupCopyName);
  return status.is_not_found() ? Status::Ok() : status;
}

// Makes SATEL.$$$ the database and the previous database SATEL.BAK, so that
// SATEL.DAT and SATEL.BAK each name a complete database at every instant:
// SATEL.BAK becomes the old database (back_up_database), then SATEL.$$$
// replaces SATEL.DAT in one rename.
Status rotate_files(platform::Board& board) {
  // A polite stop waits for the database files to be rotated and synced.
  platform::StopRequestsHeld held;
  ORBNOTE_RETURN_IF_ERROR(back_up_database(board));
  ORBNOTE_RETURN_IF_ERROR(board.replace(kNewDatabaseName, kDatabaseName));
  Status status = board.sync();
  if (!status.ok()) return Status::IoError(status.message() + "; " + std::string(kRunComplete));
  return Status::Ok();
}

// Whether SATEL.$$$ is a regular file holding data: an interrupted run's
// new database, perhaps, which a run without SATEL.DAT must not lose.
bool new_database_holds_data(const platform::Board& board) {
  platform::File file;
  if (!board.open_regular(kNewDatabaseName, &file, nullptr).ok()) return false;
  char byte;
  size_t got = 0;
  return file.read(&byte, 1, &got).ok() && got > 0;
}

}  // namespace

Status update_satel_database(const BeaconTable& table, platform::Board& board, const Clock& clock,
                             std::ostream& out, std::ostream& err) {
  Warnings none(nullptr);
  return update_satel_database(table, board, clock, out, err, none);
}

Status update_satel_database(const BeaconTable& table, platform::Board& board, const Clock& clock,
                             std::ostream& out, std::ostream& err, Warnings& warnings,
                             RunObserver* observer,
                             const std::function<Status(bool*)>& before_sync) {
  platform::File old_db;
  bool symbolic_link = false;
  Status status = board.open_regular(kDatabaseName, &old_db, &symbolic_link);
  if (symbolic_link) {
    // The board decides where its database lives: a run never replaces the
    // link by a file of its own, which would fork the database.
    return Status::IoError(board.dir().path(kDatabaseName) +
                           " is a symbolic link: replace the link by the file it points to");
  }
  if (!status.ok()) {
    out << console::kDatabaseNotFound;
    // The console says "not found" whatever the cause. Only a database that
    // is not there lets the run end well: one that is there but cannot be
    // read (no permission, a read error, a FIFO, a directory) stops it, and
    // the stop says why.
    if (!status.is_not_found()) return status;
    warn_no_database(table, warnings);
    if (new_database_holds_data(board)) {
      const std::string fresh = board.dir().path(kNewDatabaseName);
      err << "orbnote: " << fresh << " may hold an interrupted run's database: to put it back, "
          << "rename " << fresh << " to " << board.dir().path(kDatabaseName) << '\n';
    }
    return Status::Ok();
  }
  // SATEL.$$$ is the run's own: a leftover of that name (a file, a hard link
  // into the database, a symbolic link to elsewhere) loses the name, never
  // its bytes, and the new database is a file created afresh. A leftover
  // directory stops the update here, before anything changes.
  status = board.remove(kNewDatabaseName);
  if (!status.ok() && !status.is_not_found()) return status;
  platform::File new_db;
  ORBNOTE_RETURN_IF_ERROR(board.create_new(kNewDatabaseName, &new_db));
  ORBNOTE_RETURN_IF_ERROR(
      copy_records(table, clock, board, old_db, new_db, out, warnings, observer, before_sync));
  return rotate_files(board);
}

}  // namespace orbnote
