#include "database/satel_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/board_files.h"
#include "common/console.h"
#include "common/format.h"
#include "common/line_writer.h"
#include "database/satel_record.h"

namespace orbnote {
namespace {

constexpr int32_t kFirstObject = 1;
constexpr int32_t kLastObject = kObjectNumberLimit - 1;

// The bytes a record held in the file: 132 plus those of its last field.
size_t held_bytes(int last_field_bytes) {
  return kLastFieldOffset + static_cast<size_t>(last_field_bytes);
}

// A record and its position, as the reader delivers them.
struct Positioned {
  SatelRecord record;
  // 0 is the reader's sign for no record; from 1 to 5 the record is cut.
  int last_field_bytes = 0;
  int64_t position = 0;  // from 1

  // Records lie end to end, so position 3 starts at 276. `position` must be at least 1, or the
  // cast would wrap.
  uint64_t offset() const { return static_cast<uint64_t>(position - 1) * kSatelRecordSize; }
};

// Numbers the records of one file and adds up the bytes they held. The reader is built on the
// address of `file`, so the file must outlive the stream.
class RecordStream {
 public:
  explicit RecordStream(platform::File& file) : reader_(&file) {}

  // False at the end of the file.
  Status next(Positioned* record, bool* got) {
    // On an error this returns before `*got` is written, so callers set it to false beforehand.
    ORBNOTE_RETURN_IF_ERROR(read_satel_record(reader_, &record->record, &record->last_field_bytes));
    *got = record->last_field_bytes != 0;
    // At the end `position` keeps its old value, so a Positioned means nothing once `*got` is
    // false.
    if (*got) {
      record->position = ++count_;
      held_ += held_bytes(record->last_field_bytes);
    }
    return Status::Ok();
  }
  // The bytes of the records delivered so far: offset() less any short tail.
  uint64_t held() const { return held_; }
  uint64_t offset() const { return reader_.offset(); }
  int64_t count() const { return count_; }

 private:
  SatelReader reader_;
  int64_t count_ = 0;
  uint64_t held_ = 0;
};

void append_name(std::string& text, const SatelRecord& record) {
  append_escaped(text, record.name());
}

void append_record_label(std::string& text, const Positioned& r) {
  text += "record ";
  append_number(text, r.position);
  text += " (";
  append_name(text, r.record);
  text += ", object ";
  append_number(text, r.record.object_number());
  text += ')';
}

// The widths match the heading in list_records: 8, 6 and 18 for the first three columns, then 2 +
// 11 for the frequency, which is the heading's 4 spaces and 9 letters. Change both together.
void put_table_row(LineWriter& line, TimeFormatter& times, const Positioned& r) {
  line.number_right(r.position, 8);
  line.pad(2);
  line.number_right(r.record.object_number(), 6);
  line.pad(2);
  const size_t name_start = line.size();
  line.escaped(r.record.name());
  const size_t name_width = line.size() - name_start;
  // An escaped name can be wider than its 18 columns; the test keeps the unsigned subtraction from
  // wrapping, and two spaces still follow the name.
  line.pad((name_width < kNameSize ? kNameSize - name_width : 0) + 2);
  line.frequency_right(r.record.beacon_frequency(), 11);
  line.pad(2);
  line.update_time(times, r.record.update_time());
  if (r.last_field_bytes < static_cast<int>(kLastFieldSize)) line.put("  (cut)");
  line.put('\n');
}

void put_csv_row(LineWriter& line, TimeFormatter& times, const Positioned& r) {
  line.number(r.position);
  line.put(',');
  line.number(r.record.object_number());
  line.put(',');
  LineWriter name;
  name.escaped(r.record.name());
  const std::string_view field = name.text();
  if (field.find_first_of(",\"") == std::string_view::npos) {
    line.put(field);
  } else {
    line.put('"');
    // A quote inside a quoted field is doubled: A"B is written as "A""B".
    for (char c : field) {
      if (c == '"') line.put('"');
      line.put(c);
    }
    line.put('"');
  }
  line.put(',');
  line.frequency(r.record.beacon_frequency());
  line.put(',');
  line.update_time(times, r.record.update_time());
  line.put('\n');
}

// Shows the first `held` bytes, 16 to a row, so zeros filled in for a cut record do not appear as
// data. A whole record takes 9 rows, the last with 10 bytes.
void append_hex_dump(std::string& text, const SatelRecord& record, size_t held) {
  const auto& bytes = record.bytes();
  for (size_t row = 0; row < held; row += 16) {
    text += "  ";
    for (int shift = 12; shift >= 0; shift -= 4) text += kHexDigits[(row >> shift) & 0xf];
    text += ' ';
    for (size_t i = row; i < row + 16; ++i) {
      if (i == row + 8) text += ' ';
      if (i < held) {
        text += ' ';
        append_hex_byte(text, bytes[i]);
      } else {
        // As wide as a space and two digits, to keep the text column in line on a short last row.
        text += "   ";
      }
    }
    text += "  |";
    for (size_t i = row; i < row + 16 && i < held; ++i) {
      const uint8_t byte = bytes[i];
      text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
    }
    text += "|\n";
  }
}

// The name, beacon frequency, update time and object number: the fields
// this program reads.
bool is_named_field(size_t offset) {
  return offset == kNameOffset || offset == kBeaconFrequencyOffset || offset == kUpdateTimeOffset ||
         offset == kObjectNumberOffset;
}

// "  LABEL: OLD -> NEW\n", each value written by `append` from its record.
template <typename Append>
void append_change(std::string& text, std::string_view label, const Positioned& a,
                   const Positioned& b, Append append) {
  text += "  ";
  text += label;
  text += ": ";
  append(text, a);
  text += " -> ";
  append(text, b);
  text += '\n';
}

void diff_records(std::string& text, const Positioned& a, const Positioned& b) {
  const auto& old_bytes = a.record.bytes();
  const auto& new_bytes = b.record.bytes();
  text += "changed ";
  append_record_label(text, b);
  text += '\n';
  // The raw 18 bytes count as well as the name: a change behind the NUL is reported, though both
  // sides then read the same.
  if (a.record.name() != b.record.name() ||
      std::memcmp(&old_bytes[kNameOffset], &new_bytes[kNameOffset], kNameSize) != 0) {
    append_change(text, "name", a, b,
                  [](std::string& t, const Positioned& r) { append_name(t, r.record); });
  }
  if (a.record.object_number() != b.record.object_number()) {
    append_change(text, "object number", a, b, [](std::string& t, const Positioned& r) {
      append_number(t, r.record.object_number());
    });
  }
  // Bytes are compared, not values: NaN is unequal to itself and would show as a change when
  // nothing changed, while 0.0 equals -0.0 and would hide one.
  if (std::memcmp(&old_bytes[kBeaconFrequencyOffset], &new_bytes[kBeaconFrequencyOffset], 8) != 0) {
    append_change(text, "beacon frequency", a, b, [](std::string& t, const Positioned& r) {
      append_frequency(t, r.record.beacon_frequency());
    });
  }
  if (a.record.update_time() != b.record.update_time()) {
    append_change(text, "update time", a, b, [](std::string& t, const Positioned& r) {
      append_update_time(t, r.record.update_time());
    });
  }
  // The carried fields, by their offset and width.
  size_t offset = 0;
  for (size_t width : kSatelFieldWidths) {
    if (!is_named_field(offset) &&
        std::memcmp(&old_bytes[offset], &new_bytes[offset], width) != 0) {
      text += "  bytes ";
      append_number(text, static_cast<int64_t>(offset));
      text += " to ";
      append_number(text, static_cast<int64_t>(offset + width - 1));
      text += ": ";
      for (size_t i = offset; i < offset + width; ++i) append_hex_byte(text, old_bytes[i]);
      text += " -> ";
      for (size_t i = offset; i < offset + width; ++i) append_hex_byte(text, new_bytes[i]);
      text += '\n';
    }
    // Runs for the named fields too; without it the later widths would be applied at the wrong
    // place.
    offset += width;
  }
  // Missing bytes count as zeros, so a record that lost nothing but zeros differs from the whole
  // one here alone, as in `length: 135 -> 138 bytes`.
  if (a.last_field_bytes != b.last_field_bytes) {
    text += "  length: ";
    append_number(text, static_cast<int64_t>(held_bytes(a.last_field_bytes)));
    text += " -> ";
    append_number(text, static_cast<int64_t>(held_bytes(b.last_field_bytes)));
    text += " bytes\n";
  }
}

bool same_record(const Positioned& a, const Positioned& b) {
  return a.last_field_bytes == b.last_field_bytes && a.record.bytes() == b.record.bytes();
}

}  // namespace

Status list_records(platform::File& file, ListFormat format, std::ostream& out) {
  console::Pieces output(out);
  std::string& text = output.text();
  if (format == ListFormat::kCsv) {
    text += "position,object,name,frequency,updated\n";
  } else {
    text += "position  object  name";
    text.append(kNameSize - 4, ' ');
    text += "    frequency  updated\n";
  }
  RecordStream records(file);
  Positioned r;
  LineWriter line;
  TimeFormatter times;
  for (;;) {
    bool got = false;
    ORBNOTE_RETURN_IF_ERROR(records.next(&r, &got));
    if (!got) return Status::Ok();
    if (format == ListFormat::kCsv) {
      put_csv_row(line, times, r);
    } else {
      put_table_row(line, times, r);
    }
    line.append_to(text);
    output.line_done();
  }
}

// Goes through the whole file, since an object may have several records. If it has none, nothing
// is written and `*found` stays 0; after a read error it holds the count so far.
Status show_object(platform::File& file, int32_t object_number, std::ostream& out, int64_t* found) {
  *found = 0;
  console::Pieces output(out);
  std::string& text = output.text();
  RecordStream records(file);
  Positioned r;
  for (;;) {
    bool got = false;
    ORBNOTE_RETURN_IF_ERROR(records.next(&r, &got));
    if (!got) return Status::Ok();
    if (r.record.object_number() != object_number) continue;
    if (++*found > 1) text += '\n';
    const size_t held = held_bytes(r.last_field_bytes);
    text += "record ";
    append_number(text, r.position);
    text += ", offset ";
    append_number(text, static_cast<int64_t>(r.offset()));
    text += "\n  name              ";
    append_name(text, r.record);
    if (r.record.name().size() == kNameSize) text += "  (no NUL in its 18 bytes)";
    text += "\n  object number     ";
    append_number(text, r.record.object_number());
    text += "\n  beacon frequency  ";
    append_frequency(text, r.record.beacon_frequency());
    text += "\n  update time       ";
    append_update_time(text, r.record.update_time());
    text += " (";
    append_number(text, r.record.update_time());
    text += ")\n";
    // The fields this program carries without reading them, by offset, their
    // values in the column of the named ones'.
    constexpr size_t kValueColumn = 20;
    size_t offset = 0;
    for (size_t width : kSatelFieldWidths) {
      if (!is_named_field(offset)) {
        const size_t start = text.size();
        text += "  bytes ";
        append_number(text, static_cast<int64_t>(offset));
        text += " to ";
        append_number(text, static_cast<int64_t>(offset + width - 1));
        // The widest label, for bytes 132 to 137, has 18 characters, which leaves two spaces. A
        // label over 20 would make the unsigned subtraction wrap.
        text.append(kValueColumn - (text.size() - start), ' ');
        for (size_t i = offset; i < offset + width; ++i) append_hex_byte(text, r.record.bytes()[i]);
        text += '\n';
      }
      offset += width;
    }
    if (held < kSatelRecordSize) {
      text += "  cut: the file holds ";
      append_number(text, static_cast<int64_t>(held));
      text += " of its 138 bytes; the update pass reads the rest as zero\n";
    }
    text += "  bytes:\n";
    append_hex_dump(text, r.record, held);
    output.line_done();
  }
}

// Pairs records by position, not by object number: one inserted near the start shifts the rest,
// which then show as changed, with the last one as added. When one file is shorter, its stream is
// asked again after its end and has to report the end again.
Status diff_databases(platform::File& old_db, platform::File& new_db, std::ostream& out,
                      bool* differ) {
  *differ = false;
  console::Pieces output(out);
  std::string& text = output.text();
  RecordStream old_records(old_db);
  RecordStream new_records(new_db);
  Positioned a;
  Positioned b;
  for (;;) {
    bool got_old = false;
    bool got_new = false;
    ORBNOTE_RETURN_IF_ERROR(old_records.next(&a, &got_old));
    ORBNOTE_RETURN_IF_ERROR(new_records.next(&b, &got_new));
    if (!got_old && !got_new) break;
    if (got_old && got_new) {
      if (same_record(a, b)) continue;
      diff_records(text, a, b);
    } else if (got_new) {
      text += "added ";
      append_record_label(text, b);
      text += '\n';
    } else {
      text += "removed ";
      append_record_label(text, a);
      text += '\n';
    }
    *differ = true;
    output.line_done();
  }
  // Bytes after the last record (a piece too short to be one) differ too,
  // whether or not records do.
  const bool tails =
      old_records.offset() != old_records.held() || new_records.offset() != new_records.held();
  // With no short tail on either side, the lines above already account for a difference in length.
  // With one, 408 bytes (two records and a piece of 132) against 276 gives `length: 408 -> 276
  // bytes`.
  if (old_records.offset() != new_records.offset() && tails) {
    text += "length: ";
    append_number(text, static_cast<int64_t>(old_records.offset()));
    text += " -> ";
    append_number(text, static_cast<int64_t>(new_records.offset()));
    text += " bytes\n";
    *differ = true;
  }
  return Status::Ok();
}

namespace {

// The findings about one database's records, one line each, in file order.
class RecordChecker {
 public:
  RecordChecker(std::string_view label, int64_t now, std::string& text)
      : label_(label),
        now_(now),
        findings_(text),
        first_seen_(static_cast<size_t>(kLastObject) + 1, 0) {}

  int64_t findings() const { return findings_.count(); }

  void check(const Positioned& r) {
    check_object(r);
    if (r.record.name().size() == kNameSize) {
      start(r);
      what_ += "name ";
      append_name(what_, r.record);
      what_ += " has no NUL in its 18 bytes";
      add();
    }
    check_frequency(r);
    check_update_time(r);
  }

  // The file's length, once every record was checked.
  void check_length(uint64_t length) {
    if (length % kSatelRecordSize == 0) return;
    what_ = "length ";
    append_number(what_, static_cast<int64_t>(length));
    what_ += " is not a multiple of 138: the cut record ";
    append_number(what_, static_cast<int64_t>(length / kSatelRecordSize + 1));
    what_ += " starts at offset ";
    append_number(what_, static_cast<int64_t>(length / kSatelRecordSize * kSatelRecordSize));
    add();
  }

 private:
  // A finding about record `r`: "record N: " and what start() is followed by.
  void start(const Positioned& r) {
    what_ = "record ";
    append_number(what_, r.position);
    what_ += ": ";
  }
  void add() { findings_.add(label_, what_); }

  void check_object(const Positioned& r) {
    const int32_t object = r.record.object_number();
    if (object < kFirstObject || object > kLastObject) {
      start(r);
      what_ += "object number ";
      append_number(what_, object);
      what_ += " outside 1 to 99999";
      add();
      return;
    }
    int64_t& first = first_seen_[static_cast<size_t>(object)];
    if (first == 0) {
      first = r.position;
      return;
    }
    start(r);
    what_ += "object ";
    append_number(what_, object);
    what_ += " appears again, first in record ";
    append_number(what_, first);
    add();
  }

  // The value as it is, not with three decimals: "-1e-05 is negative".
  void check_frequency(const Positioned& r) {
    const double frequency = r.record.beacon_frequency();
    if (std::isnan(frequency)) {
      start(r);
      what_ += "beacon frequency is not a number";
    } else if (std::isinf(frequency)) {
      start(r);
      what_ += "beacon frequency is infinite";
    } else if (frequency < 0) {
      start(r);
      what_ += "beacon frequency ";
      append_shortest(what_, frequency);
      what_ += " is negative";
    } else {
      return;
    }
    add();
  }

  void check_update_time(const Positioned& r) {
    const int64_t time = r.record.update_time();
    if (time > now_) {
      start(r);
      what_ += "update time ";
      append_update_time(what_, time);
      what_ += " is after now";
    } else if (time < 0) {
      // The field holds seconds since 1970 in 32 signed bits: a time before
      // 1970 is wrong, or one past 2038 that wrapped.
      start(r);
      what_ += "update time ";
      append_update_time(what_, time);
      what_ += " (";
      append_number(what_, time);
      what_ += ") is before 1970: a wrong time, or one past 2038, which the field cannot hold";
    } else {
      return;
    }
    add();
  }

  std::string_view label_;
  int64_t now_;
  Findings findings_;
  std::string what_;  // the finding being built
  // Where each object number was first met, 0 for not yet.
  std::vector<int64_t> first_seen_;
};

}  // namespace

Status check_records(platform::File& file, std::string_view label, int64_t now, std::ostream& out,
                     int64_t* findings) {
  *findings = 0;
  console::Pieces output(out);
  RecordChecker checker(label, now, output.text());
  RecordStream records(file);
  Positioned r;
  for (;;) {
    bool got = false;
    Status status = records.next(&r, &got);
    if (!status.ok() || !got) {
      // After a read error the offset is not the file's length, so the length goes unchecked. The
      // findings so far are still handed over, which is why the status is held here instead of
      // returned at once.
      if (status.ok()) checker.check_length(records.offset());
      *findings = checker.findings();
      return status;
    }
    checker.check(r);
    output.line_done();
  }
}

void Findings::add(std::string_view subject, std::string_view what) {
  ++count_;
  text_ += subject;
  text_ += ": ";
  text_ += what;
  text_ += '\n';
}

void Findings::note(std::string_view what) {
  text_ += "note: ";
  text_ += what;
  text_ += '\n';
}

Status open_database(const std::string& path, std::string_view name, platform::File* file) {
  Status status = platform::File::open_read_regular(path, file);
  if (status.is_not_regular())
    return Status::NotRegular(std::string(name) + ": not a regular file");
  return status;
}

Status database_length(platform::File& file, uint64_t* length) {
  // The stream's offset is the full length only at the end, so the records are read and discarded.
  // On an error `*length` stays as it was.
  RecordStream records(file);
  Positioned r;
  for (;;) {
    bool got = false;
    ORBNOTE_RETURN_IF_ERROR(records.next(&r, &got));
    if (!got) break;
  }
  *length = records.offset();
  return Status::Ok();
}

}  // namespace orbnote
