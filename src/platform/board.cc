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

Status SystemBoard::sync() { return lock_.held() ? lock_.sync() : sync_directory(dir().self()); }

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

Status SystemBoard::remove_journal() {
  Status status = remove_file(dir().path(kJournalName));
  return status.is_not_found() ? Status::Ok() : status;
}

Status SystemBoard::sync_file_system() { return lock_.sync_file_system(); }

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
  changes_.push_back(std::move(change));
  return Status::Ok();
}

Status ReadOnlyBoard::open_append(std::string_view name, File* file) {
  // As the system board's open: a file that is not regular first, then one
  // the user may not write.
  File existing;
  Status status = File::open_read_regular(dir().path(name), &existing);
  if (!status.ok() && !status.is_not_found()) return status;
  ORBNOTE_RETURN_IF_ERROR(probe_open_append(dir().path(name)));
  *file = File::discarding(dir().path(name), std::move(existing));
  if (status.is_not_found()) return note("create " + std::string(name));
  return Status::Ok();
}

Status ReadOnlyBoard::remove(std::string_view name) { return note("delete " + std::string(name)); }

Status ReadOnlyBoard::link(std::string_view from, std::string_view to) {
  return note("link " + std::string(from) + " " + std::string(to));
}

Status ReadOnlyBoard::replace(std::string_view from, std::string_view to) {
  return note("replace " + std::string(from) + " " + std::string(to));
}

Status ReadOnlyBoard::sync() { return Status::Ok(); }

std::string ReadOnlyBoard::name_of(const File& file) const {
  const std::string prefix = dir().path("");
  const std::string& path = file.path();
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

Status ReadOnlyBoard::create_new(std::string_view name, File* file) {
  *file = File::discarding(dir().path(name));
  return note("create " + std::string(name));
}

Status ReadOnlyBoard::copy_identity(const File& model, File& file) {
  return note("identity " + name_of(model) + " " + name_of(file));
}

Status ReadOnlyBoard::copy(std::string_view from, std::string_view to) {
  return note("copy " + std::string(from) + " " + std::string(to));
}
Status ReadOnlyBoard::truncate(std::string_view name, File*, uint64_t length) {
  return note("truncate " + std::string(name) + " " + std::to_string(length));
}

Status ReadOnlyBoard::lock(const std::function<void()>&) { return Status::Ok(); }

Status ReadOnlyBoard::open_journal(File* file) {
  File existing;
  Status status = File::open_read_regular(dir().path(kJournalName), &existing);
  if (!status.ok() && !status.is_not_found()) return status;
  *file = File::discarding(dir().path(kJournalName), std::move(existing));
  return Status::Ok();
}

}  // namespace orbnote::platform
