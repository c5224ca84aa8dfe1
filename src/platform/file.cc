// The parts of the file layer that are the same on every system: the File
// object, its discarding form, the openers, the write loop, the copy and the
// run lock's wait, on the system calls of system_calls.h.
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/system_calls.h"

namespace orbnote::platform {

// Wraps raw descriptors in File objects that own them, copies whole files, and runs the waiting
// protocol of a lock between runs. An opener asks the system layer for a descriptor and moves a
// new File into the caller's on success; later calls hand that descriptor back down. Reads,
// writes, syncs and closes get an error number back, which this function turns into a Status
// naming the action and path, with a missing file kept apart as NotFound. A descriptor of -1 means
// there is none: reads then deliver nothing and positional writes do nothing, both with Ok.
Status sys::failure(const char* what, const std::string& path, int error) {
  std::string message = std::string("cannot ") + what + " " + path + ": " + std::strerror(error);
  if (error == ENOENT) return Status::NotFound(std::move(message));
  return Status::IoError(std::move(message));
}

// No error number lies behind this refusal, so it has a status of its own, which callers can tell
// from an I/O error.
Status sys::not_regular(const std::string& path) {
  return Status::NotRegular("cannot open " + path + ": not a regular file");
}

File::~File() {
  if (fd_ >= 0) sys::close_quietly(fd_);
}

File::File(File&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      discarding_(other.discarding_),
      discarded_bytes_(other.discarded_bytes_) {
  // Ownership moves with the descriptor: left in place, it would be closed by both destructors.
  other.fd_ = -1;
  other.discarding_ = false;
}

File& File::operator=(File&& other) noexcept {
  // Moving a file onto itself would otherwise close its own descriptor and then forget it.
  if (this != &other) {
    if (fd_ >= 0) sys::close_quietly(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    discarding_ = other.discarding_;
    discarded_bytes_ = other.discarded_bytes_;
    other.fd_ = -1;
    other.discarding_ = false;
  }
  return *this;
}

// Takes over the descriptor of `source`, so reads still deliver its bytes while errors name
// `path`. An empty `source` gives a file with no descriptor, which reads as empty.
File File::discarding(std::string path, File source) {
  File file(source.fd_, std::move(path));
  // `source` is destroyed on return and would close the descriptor the new file now holds.
  source.fd_ = -1;
  file.discarding_ = true;
  return file;
}

File File::discarding(std::string path) { return discarding(std::move(path), File()); }

// == Openers: each hands out a File only once the system's open succeeded.

Status File::open_read(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(sys::open(path, sys::OpenMode::kRead, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::open_append_regular(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(sys::open_regular(path, sys::OpenMode::kAppend, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::open_read_regular(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(sys::open_regular(path, sys::OpenMode::kRead, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::open_regular(const std::string& path, File* file, bool* symbolic_link) {
  if (symbolic_link != nullptr) *symbolic_link = false;
  // The system call gets a local to fill, because here the caller may pass null for
  // `symbolic_link`.
  bool link = false;
  int fd = -1;
  Status status = sys::open_regular_no_link(path, sys::OpenMode::kRead, &fd, &link);
  // Handed out before the status is looked at, so the caller learns of a link even when the open
  // failed.
  if (symbolic_link != nullptr) *symbolic_link = link;
  if (!status.ok()) return status;
  *file = File(fd, path);
  return Status::Ok();
}

// Unlike in open_regular(), `symbolic_link` must not be null.
Status File::open_repair(const std::string& path, File* file, bool* symbolic_link) {
  *symbolic_link = false;
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(
      sys::open_regular_no_link(path, sys::OpenMode::kRepair, &fd, symbolic_link));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::open_update_regular(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(sys::open_regular(path, sys::OpenMode::kUpdate, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::open_scratch(File* file) {
  int fd = -1;
  std::string path;
  ORBNOTE_RETURN_IF_ERROR(sys::open_scratch(&fd, &path));
  *file = File(fd, std::move(path));
  return Status::Ok();
}

Status File::create_new(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(sys::open(path, sys::OpenMode::kCreateNew, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

// == Reads, writes and the rest. A discarding file has a descriptor only
// when it has a source, which its reads and its length come from; it
// never writes, syncs, cuts or changes the identity of anything.

Status File::read(char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (fd_ < 0) return Status::Ok();
  if (int error = sys::read(fd_, buffer, size, got)) {
    return sys::failure("read", path_, error);
  }
  return Status::Ok();
}

// Repeats until everything is stored, since one system write may take only part: of 10 bytes with
// 6 taken, the next pass starts 6 further on with 4 left. A size of 0 makes no system call.
Status File::write_fd(const char* data, size_t size) {
  while (size > 0) {
    size_t wrote = 0;
    if (int error = sys::write_some(fd_, data, size, &wrote)) {
      return sys::failure("write", path_, error);
    }
    // A write that stores nothing without an error means the device is full.
    if (wrote == 0) return sys::failure("write", path_, ENOSPC);
    data += wrote;
    size -= wrote;
  }
  return Status::Ok();
}

Status File::write_at(uint64_t offset, const char* data, size_t size) {
  if (discarding_ || fd_ < 0) return Status::Ok();
  for (;;) {
    size_t wrote = 0;
    if (int error = sys::write_some_at(fd_, offset, data, size, &wrote)) {
      return sys::failure("write", path_, error);
    }
    // Tested before the check for a full device, so that an empty write, with both counts 0,
    // succeeds.
    if (wrote >= size) return Status::Ok();  // the usual case: all at once
    if (wrote == 0) return sys::failure("write", path_, ENOSPC);
    data += wrote;
    size -= wrote;
    offset += wrote;
  }
}

Status File::sync_fd() {
  if (int error = sys::sync(fd_)) return sys::failure("sync", path_, error);
  return Status::Ok();
}

Status sync_files(File* const* files, size_t count) {
  std::vector<int> fds;
  std::vector<const File*> synced;
  fds.reserve(count);
  synced.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const int fd = files[i]->write_descriptor();
    if (fd < 0) continue;
    fds.push_back(fd);
    synced.push_back(files[i]);
  }
  size_t failed = 0;
  if (int error = sys::sync_many(fds.data(), fds.size(), &failed)) {
    return sys::failure("sync", synced[failed]->path(), error);
  }
  return Status::Ok();
}

Status File::close() {
  int fd = fd_;
  // Given up before the system call, so that even after a failed close neither the destructor nor
  // a second close() touches the descriptor again.
  fd_ = -1;
  discarding_ = false;
  if (fd < 0) return Status::Ok();
  if (int error = sys::close(fd)) return sys::failure("close", path_, error);
  return Status::Ok();
}

Status File::copy_identity_from(const File& model) {
  if (discarding_ || fd_ < 0 || model.fd_ < 0) return Status::Ok();
  return sys::copy_identity(model.fd_, model.path_, fd_, path_);
}

Status File::size(uint64_t* bytes) const {
  *bytes = 0;
  if (fd_ < 0) return Status::Ok();
  if (int error = sys::size(fd_, bytes)) return sys::failure("examine", path_, error);
  return Status::Ok();
}

Status File::facts(FileFacts* facts) const {
  *facts = FileFacts();
  if (fd_ < 0) return Status::Ok();
  if (int error = sys::facts(fd_, facts)) return sys::failure("examine", path_, error);
  return Status::Ok();
}

Status File::read_at(uint64_t offset, char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (fd_ < 0) return Status::Ok();
  if (int error = sys::read_at(fd_, offset, buffer, size, got)) {
    return sys::failure("read", path_, error);
  }
  return Status::Ok();
}

Status File::truncate(uint64_t length) {
  if (discarding_ || fd_ < 0) return Status::Ok();
  if (int error = sys::truncate(fd_, length)) return sys::failure("cut back", path_, error);
  return Status::Ok();
}

// == The database files: regular files only, and names the run owns.

Status copy_file(const std::string& from, const std::string& to) {
  File source;
  ORBNOTE_RETURN_IF_ERROR(File::open_regular(from, &source, nullptr));
  File copy;
  ORBNOTE_RETURN_IF_ERROR(File::create_new(to, &copy));
  constexpr size_t kPiece = 128 * 1024;
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (;;) {
    size_t got = 0;
    ORBNOTE_RETURN_IF_ERROR(source.read(buffer.get(), kPiece, &got));
    // Only a read of nothing ends the copy; a short one does not. With full reads, 300 KiB arrive
    // as 131072, 131072 and 45056 bytes, then 0.
    if (got == 0) break;
    ORBNOTE_RETURN_IF_ERROR(copy.write(buffer.get(), got));
  }
  // Comes before the sync, so that the sync follows every change made to the copy. Success is
  // reported only after both files have closed without error.
  ORBNOTE_RETURN_IF_ERROR(copy.copy_identity_from(source));
  ORBNOTE_RETURN_IF_ERROR(copy.sync());
  ORBNOTE_RETURN_IF_ERROR(copy.close());
  return source.close();
}

// == One run at a time

Status DirectoryLock::acquire(const std::string& path, const std::function<void()>& waiting,
                              LockMode mode) {
  // A lock already held is kept as it is, whatever `path` and `mode` ask for; a shared one does
  // not become exclusive here.
  if (held()) return Status::Ok();
  intptr_t handle = kNone;
  ORBNOTE_RETURN_IF_ERROR(sys::lock_open(path, &handle));
  bool said = false;
  const std::function<void()> say_waiting = [&] {
    // Both the turnstile and the main wait may call this, but `waiting` runs at most once per
    // acquire, and may be empty.
    if (!said && waiting) waiting();
    said = true;
  };
  const bool shared = mode == LockMode::kShared;
  // A reader lets a run that waits go first.
  if (shared) sys::turnstile_pass(handle, path, say_waiting);
  bool taken = false;
  Status status = sys::lock_try(handle, path, shared, &taken);
  // Ok without `taken` means the lock is held elsewhere; only then is there a blocking wait.
  if (status.ok() && !taken) {
    // A run holds the turnstile before it says it waits: a reader that
    // comes after the line waits behind it.
    intptr_t turnstile = kNone;
    if (!shared) sys::turnstile_hold(handle, path, &turnstile);
    say_waiting();
    status = sys::lock_wait(handle, path, shared);
    // Let go whether the wait succeeded or failed, or later readers would stay behind it.
    if (turnstile != kNone) sys::turnstile_release(handle, turnstile);
  }
  if (!status.ok()) {
    // The flag tells that the lock was not obtained; release() passes true.
    sys::lock_close(handle, false);
    return status;
  }
  // Set only once the lock is taken, so a failed acquire leaves the object unheld.
  handle_ = handle;
  path_ = path;
  return Status::Ok();
}

void DirectoryLock::release() {
  if (!held()) return;
  sys::lock_close(handle_, true);
  handle_ = kNone;
}

Status DirectoryLock::sync() { return sys::lock_sync(handle_, path_); }

Status DirectoryLock::sync_file_system() {
  // Works through the lock's handle, so without a held lock the answer is NotSupported.
  if (!held()) return Status::NotSupported("no sync of a whole file system");
  return sys::lock_sync_file_system(handle_, path_);
}

}  // namespace orbnote::platform
