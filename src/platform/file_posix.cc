#include <fcntl.h>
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

Status probe_create(const std::string& path) { return probe_writable("create", path); }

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

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return failure("delete", path, errno);
  return Status::Ok();
}

Status link_file(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    int error = errno;
    Status status = failure("link", from + " to " + to, error);
    // File systems without hard links (FAT, some network shares) say so with
    // one of these; the caller then falls back to renames.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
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
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; their renames are then as
  // durable as they can be made.
  if (result != 0 && error != EINVAL && error != EROFS) return failure("sync", path, error);
  return Status::Ok();
}

}  // namespace orbnote::platform
