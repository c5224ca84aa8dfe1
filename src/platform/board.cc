#include "platform/board.h"

namespace orbnote::platform {

Status SystemBoard::open_append(std::string_view name, File* file) {
  return File::open_append_regular(dir().path(name), file);
}

Status SystemBoard::remove(std::string_view name) { return remove_file(dir().path(name)); }

Status SystemBoard::link(std::string_view from, std::string_view to) {
  return link_file(dir().path(from), dir().path(to));
}

Status SystemBoard::replace(std::string_view from, std::string_view to) {
  return replace_file(dir().path(from), dir().path(to));
}

// Works with or without the run lock: when it is not held, the directory is synced by its path
// instead.
Status SystemBoard::sync() { return lock_.held() ? lock_.sync() : sync_directory(dir().self()); }

// The open handle alone decides which file is cut; the name serves the read-only board's listing.
Status SystemBoard::truncate(std::string_view, File* file, uint64_t length) {
  return file->truncate(length);
}

Status SystemBoard::lock(const std::function<void()>& waiting) {
  return lock_.acquire(dir().self(), waiting);
}

void SystemBoard::unlock() { lock_.release(); }

Status SystemBoard::open_journal(File* file) {
  return File::open_update_regular(dir().path(kJournalName), file);
}

Status SystemBoard::create_journal(File* file) {
  const std::string path = dir().path(kJournalName);
  if (name_exists(path)) ORBNOTE_RETURN_IF_ERROR(remove_journal());
  File made;
  ORBNOTE_RETURN_IF_ERROR(File::create_new(path, &made));
  FileFacts facts;
  ORBNOTE_RETURN_IF_ERROR(made.facts(&facts));
  // A name linked to it since is another's way in: the journal is not made.
  if (facts.links > 1) {
    (void)made.close();
    (void)remove_journal();
    return Status::IoError("cannot create " + path + ": it has another name");
  }
  *file = std::move(made);
  return Status::Ok();
}

Status SystemBoard::remove_journal() {
  Status status = remove_file(dir().path(kJournalName));
  // An absent journal counts as removed, so a repeated call succeeds; other failures are passed
  // on.
  return status.is_not_found() ? Status::Ok() : status;
}

Status SystemBoard::sync_file_system() { return lock_.sync_file_system(); }

Status SystemBoard::sync_document(std::string_view, File* file) { return file->sync(); }

Status SystemBoard::sync_documents(std::vector<BoardFile>& files) {
  std::vector<File*> open;
  open.reserve(files.size());
  for (BoardFile& each : files) open.push_back(&each.file);
  return sync_files(open.data(), open.size());
}

Status SystemBoard::open_repair(std::string_view name, File* file, bool* symbolic_link) {
  return File::open_repair(dir().path(name), file, symbolic_link);
}

Status SystemBoard::create_new(std::string_view name, File* file) {
  return File::create_new(dir().path(name), file);
}

Status SystemBoard::copy_identity(const File& model, File& file) {
  return file.copy_identity_from(model);
}

Status SystemBoard::copy(std::string_view from, std::string_view to) {
  return copy_file(dir().path(from), dir().path(to));
}

Status ReadOnlyBoard::note(std::string change) {
  // Succeeds even with listing off, so callers can return this as their own result.
  if (list_changes_) changes_.push_back(std::move(change));
  return Status::Ok();
}

bool ReadOnlyBoard::gone(std::string_view name) const {
  for (const auto& [known, present] : present_) {
    if (known == name) return !present;
  }
  // A name with no entry is not gone: nothing was recorded for it, so the disk decides.
  return false;
}

void ReadOnlyBoard::set_present(std::string_view name, bool present) {
  for (auto& [known, is_present] : present_) {
    if (known == name) {
      // Updating in place keeps one entry per name, which lets gone() stop at the first match.
      is_present = present;
      return;
    }
  }
  present_.emplace_back(std::string(name), present);
}

Status ReadOnlyBoard::open_append(std::string_view name, File* file) {
  // As the system board's open: a file that is not regular first, then one
  // the user may not write.
  File existing;
  Status status = File::open_read_regular(dir().path(name), &existing);
  // A missing file passes, because an append open would create it; the status is tested again
  // below.
  if (!status.ok() && !status.is_not_found()) return status;
  ORBNOTE_RETURN_IF_ERROR(probe_open_append(dir().path(name)));
  *file = File::discarding(dir().path(name), std::move(existing));
  // Set only after both checks pass, so a failed open leaves the previous answer standing.
  created_last_ = status.is_not_found();
  if (created_last_) return note("create " + std::string(name));
  return Status::Ok();
}

Status ReadOnlyBoard::remove(std::string_view name) {
  const std::string path = dir().path(name);
  // The record is asked before the disk, where a file the run already deleted may still exist.
  if (gone(name)) return Status::NotFound("cannot delete " + path + ": not there");
  ORBNOTE_RETURN_IF_ERROR(probe_remove(path));
  set_present(name, false);
  return note("delete " + std::string(name));
}

Status ReadOnlyBoard::link(std::string_view from, std::string_view to) {
  // After remove("A"), link("B", "A") probes A with gone() true, although A may still be on the
  // disk.
  ORBNOTE_RETURN_IF_ERROR(probe_create(dir().path(to), gone(to)));
  set_present(to, true);
  return note("link " + std::string(from) + " " + std::string(to));
}

Status ReadOnlyBoard::replace(std::string_view from, std::string_view to) {
  ORBNOTE_RETURN_IF_ERROR(probe_replace(dir().path(from), dir().path(to)));
  // In this order a name replaced by itself ends up present, not gone.
  set_present(from, false);
  set_present(to, true);
  // Nothing here resets the flag, so later changes leave it true.
  if (from == kNewDatabaseName && to == kDatabaseName) rotated_ = true;
  return note("replace " + std::string(from) + " " + std::string(to));
}

Status ReadOnlyBoard::sync() { return Status::Ok(); }

std::string ReadOnlyBoard::name_of(const File& file) const {
  // With a prefix of "d/", the path "d/SATEL.DAT" gives "SATEL.DAT"; a path that does not start
  // with the prefix is returned whole.
  const std::string prefix = dir().path("");
  const std::string& path = file.path();
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

Status ReadOnlyBoard::create_new(std::string_view name, File* file) {
  ORBNOTE_RETURN_IF_ERROR(probe_create(dir().path(name), gone(name)));
  *file = File::discarding(dir().path(name));
  set_present(name, true);
  return note("create " + std::string(name));
}

Status ReadOnlyBoard::copy_identity(const File& model, File& file) {
  return note("identity " + name_of(model) + " " + name_of(file));
}

Status ReadOnlyBoard::copy(std::string_view from, std::string_view to) {
  ORBNOTE_RETURN_IF_ERROR(probe_create(dir().path(to), gone(to)));
  set_present(to, true);
  return note("copy " + std::string(from) + " " + std::string(to));
}

Status ReadOnlyBoard::truncate(std::string_view name, File* file, uint64_t length) {
  (void)file;
  return note("truncate " + std::string(name) + " " + std::to_string(length));
}

Status ReadOnlyBoard::lock(const std::function<void()>& waiting) {
  // Shared mode means that read-only runs do not keep one another out.
  return lock_.acquire(dir().self(), waiting, LockMode::kShared);
}

Status ReadOnlyBoard::open_repair(std::string_view name, File* file, bool* symbolic_link) {
  File existing;
  // Unlike in open_append, a missing file is a failure here, since a repair never creates the
  // document.
  ORBNOTE_RETURN_IF_ERROR(File::open_regular(dir().path(name), &existing, symbolic_link));
  ORBNOTE_RETURN_IF_ERROR(probe_open_append(dir().path(name)));
  *file = File::discarding(dir().path(name), std::move(existing));
  return Status::Ok();
}

Status ReadOnlyBoard::create_journal(File* file) {
  // The run deletes and makes it: where it could not, it stops.
  Status status = probe_remove(dir().path(kJournalName));
  if (!status.ok() && !status.is_not_found()) return status;
  ORBNOTE_RETURN_IF_ERROR(probe_create(dir().path(kJournalName), true));
  *file = File::discarding(dir().path(kJournalName));
  return Status::Ok();
}

Status ReadOnlyBoard::open_journal(File* file) {
  File existing;
  Status status = File::open_read_regular(dir().path(kJournalName), &existing);
  if (!status.ok() && !status.is_not_found()) return status;
  // The run makes it, or writes it in place: where it could not, it stops.
  ORBNOTE_RETURN_IF_ERROR(probe_open_append(dir().path(kJournalName)));
  *file = File::discarding(dir().path(kJournalName), std::move(existing));
  return Status::Ok();
}

}  // namespace orbnote::platform
