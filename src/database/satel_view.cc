#include "database/satel_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/board_files.h"
#include "common/console.h"
#include "common/line_writer.h"
#include "database/satel_record.h"

namespace orbnote {
namespace {

constexpr int32_t kFirstObject = 1;
constexpr int32_t kLastObject = kObjectNumberLimit - 1;

void append_number(std::string& text, int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, static_cast<size_t>(end - digits));
}

// The proleptic Gregorian date of a day counted from 1970-01-01.
void civil_from_days(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2 ? 1 : 0);
}

// Writes update times; the date of the previous call is kept, since the
// records of a database are often updated on the same day.
class TimeFormatter {
 public:
  void put(LineWriter& line, int64_t seconds) {
    if (seconds == 0) {
      line.put("never");
      return;
    }
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
      rest += 86400;
      --days;
    }
    if (!cached_ || days != days_) set_date(days);
    line.put(std::string_view(date_, date_size_));
    const unsigned seconds_of_day = static_cast<unsigned>(rest);
    char clock[10] = {'T', 0, 0, ':', 0, 0, ':', 0, 0, 'Z'};
    put_two(clock + 1, seconds_of_day / 3600);
    put_two(clock + 4, seconds_of_day / 60 % 60);
    put_two(clock + 7, seconds_of_day % 60);
    line.put(std::string_view(clock, sizeof clock));
  }

 private:
  static void put_two(char* dst, unsigned value) {
    dst[0] = static_cast<char>('0' + value / 10 % 10);
    dst[1] = static_cast<char>('0' + value % 10);
  }

  void set_date(int64_t days) {
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, &year, &month, &day);
    LineWriter date;
    if (year < 0) date.put('-');
    const int64_t abs_year = year < 0 ? -year : year;
    if (abs_year < 1000)
      date.put(std::string_view("000", abs_year < 10 ? 3 : abs_year < 100 ? 2 : 1));
    date.number(abs_year);
    char rest[6] = {'-', 0, 0, '-', 0, 0};
    put_two(rest + 1, month);
    put_two(rest + 4, day);
    date.put(std::string_view(rest, sizeof rest));
    date_size_ = std::min(date.size(), sizeof date_);
    std::memcpy(date_, date.text().data(), date_size_);
    days_ = days;
    cached_ = true;
  }

  bool cached_ = false;
  int64_t days_ = 0;
  char date_[32];
  size_t date_size_ = 0;
};

void append_update_time(std::string& text, int64_t seconds) {
  LineWriter line;
  TimeFormatter().put(line, seconds);
  line.append_to(text);
}

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex_byte(std::string& text, uint8_t byte) {
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0xf];
}

// The bytes a record held in the file: 132 plus those of its last field.
size_t held_bytes(int last_field_bytes) {
  return kLastFieldOffset + static_cast<size_t>(last_field_bytes);
}

// A record and its position, as the reader delivers them.
struct Positioned {
  SatelRecord record;
  int last_field_bytes = 0;
  int64_t position = 0;  // from 1

  uint64_t offset() const { return static_cast<uint64_t>(position - 1) * kSatelRecordSize; }
};

class RecordStream {
 public:
  explicit RecordStream(platform::File& file) : reader_(&file) {}

  // False at the end of the file.
  Status next(Positioned* record, bool* got) {
    ORBNOTE_RETURN_IF_ERROR(read_satel_record(reader_, &record->record, &record->last_field_bytes));
    *got = record->last_field_bytes != 0;
    if (*got) record->position = ++count_;
    return Status::Ok();
  }
  uint64_t offset() const { return reader_.offset(); }
  int64_t count() const { return count_; }

 private:
  SatelReader reader_;
  int64_t count_ = 0;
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

void put_table_row(LineWriter& line, TimeFormatter& times, const Positioned& r) {
  line.number_right(r.position, 8);
  line.pad(2);
  line.number_right(r.record.object_number(), 6);
  line.pad(2);
  const size_t name_start = line.size();
  line.escaped(r.record.name());
  const size_t name_width = line.size() - name_start;
  line.pad((name_width < kNameSize ? kNameSize - name_width : 0) + 2);
  line.frequency_right(r.record.beacon_frequency(), 11);
  line.pad(2);
  times.put(line, r.record.update_time());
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
    for (char c : field) {
      if (c == '"') line.put('"');
      line.put(c);
    }
    line.put('"');
  }
  line.put(',');
  line.frequency(r.record.beacon_frequency());
  line.put(',');
  times.put(line, r.record.update_time());
  line.put('\n');
}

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

void append_frequency_text(std::string& text, double frequency) {
  console::append_frequency(text, frequency);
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
  if (std::memcmp(&old_bytes[kBeaconFrequencyOffset], &new_bytes[kBeaconFrequencyOffset], 8) != 0) {
    append_change(text, "beacon frequency", a, b, [](std::string& t, const Positioned& r) {
      append_frequency_text(t, r.record.beacon_frequency());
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
    offset += width;
  }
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

std::string format_update_time(int64_t seconds) {
  std::string text;
  append_update_time(text, seconds);
  return text;
}

void append_escaped(std::string& text, std::string_view bytes) {
  // In pieces, so that a long text fits the line buffer.
  constexpr size_t kPiece = LineWriter::kCapacity / 4;
  LineWriter line;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    line.escaped(bytes.substr(at, kPiece));
    line.append_to(text);
  }
}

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
    append_frequency_text(text, r.record.beacon_frequency());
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
  // Bytes after the last record (a piece too short to be one) differ too.
  if (old_records.offset() != new_records.offset() && !*differ) {
    text += "length: ";
    append_number(text, static_cast<int64_t>(old_records.offset()));
    text += " -> ";
    append_number(text, static_cast<int64_t>(new_records.offset()));
    text += " bytes\n";
    *differ = true;
  }
  return Status::Ok();
}

Status check_records(platform::File& file, std::string_view label, int64_t now, std::ostream& out,
                     int64_t* findings) {
  *findings = 0;
  console::Pieces output(out);
  std::string& text = output.text();
  auto start = [&](const Positioned& r) {
    ++*findings;
    text += label;
    text += ": record ";
    append_number(text, r.position);
    text += ": ";
  };
  // Where each object number was first met, 0 for not yet.
  std::vector<int64_t> first_seen(static_cast<size_t>(kLastObject) + 1, 0);
  RecordStream records(file);
  Positioned r;
  for (;;) {
    bool got = false;
    ORBNOTE_RETURN_IF_ERROR(records.next(&r, &got));
    if (!got) break;
    const int32_t object = r.record.object_number();
    if (object < kFirstObject || object > kLastObject) {
      start(r);
      text += "object number ";
      append_number(text, object);
      text += " outside 1 to 99999\n";
    } else if (int64_t& first = first_seen[static_cast<size_t>(object)]; first != 0) {
      start(r);
      text += "object ";
      append_number(text, object);
      text += " appears again, first in record ";
      append_number(text, first);
      text += '\n';
    } else {
      first = r.position;
    }
    if (r.record.name().size() == kNameSize) {
      start(r);
      text += "name ";
      append_name(text, r.record);
      text += " has no NUL in its 18 bytes\n";
    }
    const double frequency = r.record.beacon_frequency();
    if (std::isnan(frequency)) {
      start(r);
      text += "beacon frequency is not a number\n";
    } else if (std::isinf(frequency)) {
      start(r);
      text += "beacon frequency is infinite\n";
    } else if (frequency < 0) {
      start(r);
      text += "beacon frequency ";
      append_frequency_text(text, frequency);
      text += " is negative\n";
    }
    if (r.record.update_time() > now) {
      start(r);
      text += "update time ";
      append_update_time(text, r.record.update_time());
      text += " is after now\n";
    }
    output.line_done();
  }
  const uint64_t length = records.offset();
  if (length % kSatelRecordSize != 0) {
    ++*findings;
    const uint64_t cut_offset = length / kSatelRecordSize * kSatelRecordSize;
    text += label;
    text += ": length ";
    append_number(text, static_cast<int64_t>(length));
    text += " is not a multiple of 138: the cut record ";
    append_number(text, static_cast<int64_t>(length / kSatelRecordSize + 1));
    text += " starts at offset ";
    append_number(text, static_cast<int64_t>(cut_offset));
    text += '\n';
  }
  return Status::Ok();
}

Status database_length(platform::File& file, uint64_t* length) {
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
