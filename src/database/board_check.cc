#include "database/board_check.h"

#include "common/format.h"
#include "database/satel_record.h"

namespace orbnote {

void BoardCheck::look() {
  opened_ = platform::File::open_regular(dir_.path(kDatabaseName), &database_, &symbolic_link_);
  if (symbolic_link_ || opened_.is_not_regular()) {
    opened_ = open_database(dir_.path(kDatabaseName), kDatabaseName, &database_);
  }
  if (!opened_.ok()) return;
  Findings findings(others_text_);
  others_ = check_leftover(kNewDatabaseName,
                           "left over from a run that stopped before it replaced SATEL.DAT: the "
                           "next run that updates beacon frequencies deletes it (if SATEL.DAT is "
                           "lost, rename SATEL.$$$ to SATEL.DAT first)",
                           findings);
  if (others_.ok()) {
    others_ = check_leftover(kBackupCopyName,
                             "left over from a rotation that stopped before SATEL.BAK took its "
                             "name: SATEL.BAK is the backup before that rotation; the next run "
                             "that updates beacon frequencies deletes it, or delete it by hand",
                             findings);
  }
  if (others_.ok()) others_ = check_backup(findings);
  if (others_.ok() && journal_) journal_(dir_, findings);
  others_count_ = findings.count();
}

Status BoardCheck::report(int64_t now, std::ostream& out, int64_t* findings) {
  *findings = 0;
  if (symbolic_link_) {
    std::string text;
    Findings link(text);
    link.add(kDatabaseName,
             "is a symbolic link: every run that updates beacon frequencies stops on it; replace "
             "the link by the file it points to");
    out << text;
    *findings += link.count();
  }
  ORBNOTE_RETURN_IF_ERROR(opened_);
  int64_t record_findings = 0;
  ORBNOTE_RETURN_IF_ERROR(check_records(database_, kDatabaseName, now, out, &record_findings));
  *findings += record_findings + others_count_;
  out << others_text_;
  return others_;
}

Status BoardCheck::check_leftover(std::string_view name, std::string_view what_to_do,
                                  Findings& findings) {
  platform::File file;
  Status status = open_database(dir_.path(name), name, &file);
  if (status.is_not_found()) return Status::Ok();
  if (!status.ok() && !status.is_not_regular()) return status;
  findings.add(name, what_to_do);
  return Status::Ok();
}

Status BoardCheck::check_backup(Findings& findings) {
  platform::File backup;
  Status status = open_database(dir_.path(kBackupName), kBackupName, &backup);
  if (status.is_not_found()) {
    findings.note("SATEL.BAK is not there: no run has rotated the database yet (no finding)");
    return Status::Ok();
  }
  if (status.is_not_regular()) {
    findings.add(kBackupName,
                 "not a regular file: every run that updates beacon frequencies stops on it; "
                 "move it away");
    return Status::Ok();
  }
  ORBNOTE_RETURN_IF_ERROR(status);
  uint64_t length = 0;
  ORBNOTE_RETURN_IF_ERROR(database_length(backup, &length));
  if (length % kSatelRecordSize == 0) return Status::Ok();
  std::string what = "length ";
  append_number(what, static_cast<int64_t>(length));
  what += " is not a multiple of ";
  append_number(what, static_cast<int64_t>(kSatelRecordSize));
  what += ": the cut record starts at offset ";
  append_number(what, static_cast<int64_t>(length / kSatelRecordSize * kSatelRecordSize));
  findings.add(kBackupName, what);
  return Status::Ok();
}

}  // namespace orbnote
