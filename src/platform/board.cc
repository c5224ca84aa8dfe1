#include "platform/board.h"

namespace orbnote::platform {

Status SystemBoard::open_append(std::string_view name, File* file) {
  return File::open_append(dir().path(name), file);
}

Status SystemBoard::create(std::string_view name, File* file) {
  return File::create(dir().path(name), file);
}

Status SystemBoard::remove(std::string_view name) { return remove_file(dir().path(name)); }

Status SystemBoard::link(std::string_view from, std::string_view to) {
  return link_file(dir().path(from), dir().path(to));
}

Status SystemBoard::replace(std::string_view from, std::string_view to) {
  return replace_file(dir().path(from), dir().path(to));
}

Status SystemBoard::rename(std::string_view from, std::string_view to) {
  return rename_file(dir().path(from), dir().path(to));
}

Status SystemBoard::sync() { return sync_directory(dir().self()); }

Status ReadOnlyBoard::note(std::string change) {
  changes_.push_back(std::move(change));
  return Status::Ok();
}

Status ReadOnlyBoard::open_append(std::string_view name, File* file) {
  ORBNOTE_RETURN_IF_ERROR(probe_open_append(dir().path(name)));
  File existing;
  Status status = open_read(name, &existing);
  if (!status.ok() && !status.is_not_found()) return status;
  *file = File::discarding(dir().path(name), std::move(existing));
  if (status.is_not_found()) return note("create " + std::string(name));
  return Status::Ok();
}

Status ReadOnlyBoard::create(std::string_view name, File* file) {
  ORBNOTE_RETURN_IF_ERROR(probe_create(dir().path(name)));
  *file = File::discarding(dir().path(name));
  return note("create " + std::string(name));
}

Status ReadOnlyBoard::remove(std::string_view name) { return note("delete " + std::string(name)); }

Status ReadOnlyBoard::link(std::string_view from, std::string_view to) {
  return note("link " + std::string(from) + " " + std::string(to));
}

Status ReadOnlyBoard::replace(std::string_view from, std::string_view to) {
  return note("replace " + std::string(from) + " " + std::string(to));
}

Status ReadOnlyBoard::rename(std::string_view from, std::string_view to) {
  return note("rename " + std::string(from) + " " + std::string(to));
}

Status ReadOnlyBoard::sync() { return Status::Ok(); }

}  // namespace orbnote::platform
