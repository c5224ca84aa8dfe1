// Looking at a database without changing it: listing its records, showing
// one object's records, comparing two databases and checking one is whole.
// Every function streams the file through the record reader, so memory does
// not grow with the file, and writes its report to `out`.
#ifndef ORBNOTE_DATABASE_SATEL_VIEW_H_
#define ORBNOTE_DATABASE_SATEL_VIEW_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/file.h"

namespace orbnote {

enum class ListFormat {
  kTable,  // aligned columns under a header line
  kCsv,    // RFC 4180 fields under a header line, one record per line
};

// Every record of `file` in file order: position (from 1), object number,
// name (through the terminal rule of common/format.h), beacon frequency ("%.3f") and update time. A
// record cut inside its last field is listed as the update pass reads it (its missing bytes zero),
// marked "(cut)" in the table.
Status list_records(platform::File& file, ListFormat format, std::ostream& out);

// Every record of `object_number`: the fields this program reads by name,
// the others by their offsets, then its bytes as a hex dump. `*found` is the
// number of such records.
Status show_object(platform::File& file, int32_t object_number, std::ostream& out, int64_t* found);

// The records of `new_db` against those of `old_db`, matched by position:
// one line per record added or removed, and for a changed record one line
// per field that differs (old -> new). `*differ` tells whether any does.
Status diff_databases(platform::File& old_db, platform::File& new_db, std::ostream& out,
                      bool* differ);

// The report of a check, one line each: a finding is "SUBJECT: WHAT" (a
// file's name, or a database's label, then what is wrong and what to do),
// and is counted; a note ("note: WHAT") says what the check could not look
// at, and is not. The words come through the terminal rule already.
class Findings {
 public:
  explicit Findings(std::string& text) : text_(text) {}

  void add(std::string_view subject, std::string_view what);
  void note(std::string_view what);
  int64_t count() const { return count_; }

 private:
  std::string& text_;
  int64_t count_ = 0;
};

// Checks that `file` is a whole database, writing one line per finding, each
// starting with `label` and a colon: a length that is not a multiple of the
// record size, object numbers outside 1 to 99999, objects that appear twice,
// names without a NUL in their field, frequencies that are negative,
// infinite or not a number, update times after `now`. `*findings` counts
// the lines written.
Status check_records(platform::File& file, std::string_view label, int64_t now, std::ostream& out,
                     int64_t* findings);

// Opens the database file `path` as the run does, without waiting on a
// FIFO or a device: anything but a regular file (or a symbolic link to one)
// is refused as "NAME: not a regular file", `name` as the user gave it.
Status open_database(const std::string& path, std::string_view name, platform::File* file);

// The length of `file`, read through, for the files a run leaves beside the
// database (SATEL.BAK).
Status database_length(platform::File& file, uint64_t* length);

}  // namespace orbnote

#endif  // ORBNOTE_DATABASE_SATEL_VIEW_H_
