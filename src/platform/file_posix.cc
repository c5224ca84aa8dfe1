#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace orbnote::platform {
namespace {

Status failure(const char* what, const std::string& path, int error) {
  std::string message = std::string("cannot ") + what + " " + path + ": " + std::strerror(error);
  if (error == ENOENT) return Status::NotFound(std::move(message));
  return Status::IoError(std::move(message));
}

// Makes the entries of the directory open as `fd` durable. Some file
// systems cannot sync a directory; their renames are then as durable as
// they can be made.
Status sync_directory_fd(int fd, const std::string& path) {
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return failure("sync", path, errno);
  return Status::Ok();
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      discarding_(other.discarding_),
      discarded_bytes_(other.discarded_bytes_) {
  other.fd_ = -1;
  other.discarding_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    discarding_ = other.discarding_;
    discarded_bytes_ = other.discarded_bytes_;
    other.fd_ = -1;
    other.discarding_ = false;
  }
  return *this;
}

Status File::open_read(const std::string& path, File* file) {
  int fd = open_retrying(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return failure("open", path, errno);
  *file = File(fd, path);
  return Status::Ok();
}

Status File::open_append(const std::string& path, File* file) {
  int fd = open_retrying(path.c_str(), O_RDWR | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return failure("open", path, errno);
  *file = File(fd, path);
  return Status::Ok();
}

Status File::create(const std::string& path, File* file) {
  int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return failure("create", path, errno);
  *file = File(fd, path);
  return Status::Ok();
}

namespace {

Status probe_writable(const char* what, const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return failure(what, path, EISDIR);
    if (::access(path.c_str(), W_OK) != 0) return failure(what, path, errno);
    return Status::Ok();
  }
  if (errno != ENOENT) return failure(what, path, errno);
  // A new file: its directory must take it.
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (::access(directory.c_str(), W_OK) != 0) return failure(what, path, errno);
  return Status::Ok();
}

}  // namespace

Status probe_open_append(const std::string& path) { return probe_writable("open", path); }

Status File::read(char* buffer, size_t size, size_t* got) {
  if (fd_ < 0) {  // a discarding file without a source
    *got = 0;
    return Status::Ok();
  }
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *got = 0;
    return failure("read", path_, errno);
  }
  *got = static_cast<size_t>(n);
  return Status::Ok();
}

Status File::write_fd(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("write", path_, errno);
    }
    // A write that stores nothing without an error means the device is full.
    if (n == 0) return failure("write", path_, ENOSPC);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status File::sync_fd() {
  if (::fsync(fd_) != 0) return failure("sync", path_, errno);
  return Status::Ok();
}

Status File::close() {
  int fd = fd_;
  fd_ = -1;
  discarding_ = false;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return failure("close", path_, errno);
  return Status::Ok();
}

bool name_exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return failure("delete", path, errno);
  return Status::Ok();
}

Status link_file(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    int error = errno;
    Status status = failure("link", from + " to " + to, error);
    // File systems without hard links (FAT, some network shares), links
    // across devices, a file with all the links it may have, and a link the
    // system does not allow this user (protected hard links) say so with one
    // of these; the caller then makes a copy instead.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EXDEV ||
        error == EMLINK) {
      return Status::NotSupported(status.message());
    }
    return status;
  }
  return Status::Ok();
}

Status replace_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return failure("rename", from + " to " + to, errno);
  }
  return Status::Ok();
}

Status rename_file(const std::string& from, const std::string& to) {
  return replace_file(from, to);
}

Status sync_directory(const std::string& path) {
  int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return failure("open", path, errno);
  Status status = sync_directory_fd(fd, path);
  ::close(fd);
  return status;
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// == Regular files only: the documents and the database.
namespace {

Status not_regular(const std::string& path) {
  return Status::IoError("cannot open " + path + ": not a regular file");
}

// Opens `path` without waiting on a FIFO or a device, checks that it is a
// regular file, then lets its reads and writes wait again.
Status open_checked_regular(const std::string& path, int flags, int* fd_out) {
  int fd = open_retrying(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return errno == EISDIR ? not_regular(path) : failure("open", path, errno);
  struct stat info;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return not_regular(path);
  } else if (::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
    // F_SETFL sets the status flags whole: this keeps O_APPEND and drops
    // O_NONBLOCK.
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    return failure("open", path, error);
  }
  *fd_out = fd;
  return Status::Ok();
}

}  // namespace

Status File::open_append_regular(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_checked_regular(path, O_RDWR | O_APPEND | O_CREAT, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::open_read_regular(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_checked_regular(path, O_RDONLY, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

// == The database files: no symbolic link, and names the run owns.

Status File::open_regular(const std::string& path, File* file, bool* symbolic_link) {
  if (symbolic_link != nullptr) *symbolic_link = false;
  int fd = -1;
  Status status = open_checked_regular(path, O_RDONLY | O_NOFOLLOW, &fd);
  if (!status.ok()) {
    // O_NOFOLLOW refuses the link itself: tell it apart for the caller.
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      if (symbolic_link != nullptr) *symbolic_link = true;
      return Status::IoError("cannot open " + path + ": is a symbolic link");
    }
    return status;
  }
  *file = File(fd, path);
  return Status::Ok();
}

Status File::create_new(const std::string& path, File* file) {
  int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return failure("create", path, errno);
  *file = File(fd, path);
  return Status::Ok();
}

Status File::copy_identity_from(const File& model) {
  if (fd_ < 0 || model.fd_ < 0) return Status::Ok();
  struct stat info;
  if (::fstat(model.fd_, &info) != 0) return failure("read the mode of", model.path_, errno);
  // The owner first: a change of owner may clear the set-id bits, which the
  // mode then sets again. Where the process may not give the file away, it
  // keeps the running user's owner and group.
  if (::fchown(fd_, info.st_uid, info.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
    return failure("set the owner of", path_, errno);
  }
  if (::fchmod(fd_, info.st_mode & 07777) != 0) return failure("set the mode of", path_, errno);
  return Status::Ok();
}
// == Documents: whole blocks.

Status File::size(uint64_t* bytes) const {
  *bytes = 0;
  if (fd_ < 0) return Status::Ok();
  struct stat info;
  if (::fstat(fd_, &info) != 0) return failure("examine", path_, errno);
  *bytes = static_cast<uint64_t>(info.st_size);
  return Status::Ok();
}

Status File::read_at(uint64_t offset, char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (fd_ < 0) return Status::Ok();
  ssize_t n;
  do {
    n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failure("read", path_, errno);
  *got = static_cast<size_t>(n);
  return Status::Ok();
}

Status File::truncate(uint64_t length) {
  if (discarding_ || fd_ < 0) return Status::Ok();
  int result;
  do {
    result = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return failure("cut back", path_, errno);
  return Status::Ok();
}

Status File::open_update_regular(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_checked_regular(path, O_RDWR | O_CREAT | O_NOFOLLOW, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::write_at(uint64_t offset, const char* data, size_t size) {
  if (discarding_ || fd_ < 0) return Status::Ok();
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("write", path_, errno);
    }
    if (n == 0) return failure("write", path_, ENOSPC);
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return Status::Ok();
}

// == One run at a time
Status DirectoryLock::acquire(const std::string& path, const std::function<void()>& waiting) {
  if (held()) return Status::Ok();
  int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return failure("lock the directory", path, errno);
  int result = ::flock(fd, LOCK_EX | LOCK_NB);
  if (result != 0 && errno == EWOULDBLOCK) {
    if (waiting) waiting();
    do {
      result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
  }
  if (result != 0) {
    int error = errno;
    ::close(fd);
    return failure("lock the directory", path, error);
  }
  handle_ = fd;
  path_ = path;
  return Status::Ok();
}

void DirectoryLock::release() {
  if (!held()) return;
  // Closing the only descriptor of the lock drops it.
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

Status DirectoryLock::sync() { return sync_directory_fd(static_cast<int>(handle_), path_); }

Status DirectoryLock::sync_file_system() {
#ifdef __linux__
  if (held()) {
    if (::syncfs(static_cast<int>(handle_)) != 0) return failure("sync the files of", path_, errno);
    return Status::Ok();
  }
#endif
  return Status::NotSupported("no sync of a whole file system");
}

}  // namespace orbnote::platform
