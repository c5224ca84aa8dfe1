// File operations on Windows. Every file is opened in binary mode (_O_BINARY):
// the C runtime translates no byte, so the files hold exactly what the
// program's own DOS text code writes, as on every other system. Paths are
// narrow strings in the ANSI code page, the encoding the command line reaches
// main() in; the wide calls get them converted from that code page.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file.h"

namespace orbnote::platform {
namespace {

Status failure(const char* what, const std::string& path, int error) {
  std::string message = std::string("cannot ") + what + " " + path + ": " + std::strerror(error);
  if (error == ENOENT) return Status::NotFound(std::move(message));
  return Status::IoError(std::move(message));
}

// The system's text for a Win32 error code, without its closing period and
// line end.
std::string system_reason(DWORD error) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason;
  if (length > 0 && text != nullptr) reason.assign(text, length);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == '.' || reason.back() == ' ')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "system error " + std::to_string(error);
  return reason;
}

Status win32_failure(const char* what, const std::string& path, DWORD error) {
  std::string message = std::string("cannot ") + what + " " + path + ": " + system_reason(error);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return Status::NotFound(std::move(message));
  }
  return Status::IoError(std::move(message));
}

// `path` as a wide string; false when it is not valid in the ANSI code page.
bool widen(const std::string& path, std::wstring* wide) {
  wide->clear();
  if (path.empty()) return true;
  if (path.size() > static_cast<size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(path.size());
  int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), size, wide->data(),
                             length) == length;
}

Status open_file(const char* what, const std::string& path, int flags, int* fd_out) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure(what, path, EINVAL);
  int fd = _wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return failure(what, path, errno);
  *fd_out = fd;
  return Status::Ok();
}

// Moves `from` to `to` with MoveFileExW and `flags`, reported as a rename.
Status move_file(const std::string& from, const std::string& to, DWORD flags) {
  const std::string both = from + " to " + to;
  std::wstring wide_from;
  std::wstring wide_to;
  if (!widen(from, &wide_from) || !widen(to, &wide_to)) return failure("rename", both, EINVAL);
  if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags)) {
    return win32_failure("rename", both, GetLastError());
  }
  return Status::Ok();
}

// The byte count of one _read or _write call, which takes an unsigned int.
unsigned int chunk(size_t size) {
  return static_cast<unsigned int>(size < static_cast<size_t>(INT_MAX) ? size : INT_MAX);
}

}  // namespace

File::~File() {
  if (fd_ >= 0) _close(fd_);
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
    if (fd_ >= 0) _close(fd_);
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
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_file("open", path, _O_RDONLY, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::open_append(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_file("open", path, _O_RDWR | _O_APPEND | _O_CREAT, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::create(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_file("create", path, _O_RDWR | _O_CREAT | _O_TRUNC, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

namespace {

// As _wopen reports it: a directory cannot be opened for writing (EACCES).
// A read-only attribute is not asked: whether it stops a write depends on
// the system (Wine lets its administrator write such a file).
Status probe_writable(const char* what, const std::string& path) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure(what, path, EINVAL);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Status::Ok();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failure(what, path, EACCES);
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
  int n = _read(fd_, buffer, chunk(size));
  if (n < 0) {
    *got = 0;
    return failure("read", path_, errno);
  }
  *got = static_cast<size_t>(n);
  return Status::Ok();
}

Status File::write_fd(const char* data, size_t size) {
  while (size > 0) {
    int n = _write(fd_, data, chunk(size));
    if (n < 0) return failure("write", path_, errno);
    // A write that stores nothing without an error means the disk is full.
    if (n == 0) return failure("write", path_, ENOSPC);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status File::sync_fd() {
  // _commit flushes the file's buffers to the disk (FlushFileBuffers).
  if (_commit(fd_) != 0) return failure("sync", path_, errno);
  return Status::Ok();
}

Status File::close() {
  int fd = fd_;
  fd_ = -1;
  discarding_ = false;
  if (fd >= 0 && _close(fd) != 0) return failure("close", path_, errno);
  return Status::Ok();
}

Status remove_file(const std::string& path) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure("delete", path, EINVAL);
  if (!DeleteFileW(wide.c_str())) return win32_failure("delete", path, GetLastError());
  return Status::Ok();
}

Status link_file(const std::string& from, const std::string& to) {
  const std::string both = from + " to " + to;
  std::wstring wide_from;
  std::wstring wide_to;
  if (!widen(from, &wide_from) || !widen(to, &wide_to)) return failure("link", both, EINVAL);
  if (!CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr)) {
    DWORD error = GetLastError();
    Status status = win32_failure("link", both, error);
    // Volumes without hard links (FAT, many network shares) say so with one
    // of these; the caller then falls back to renames.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
      return Status::NotSupported(status.message());
    }
    return status;
  }
  return Status::Ok();
}

Status replace_file(const std::string& from, const std::string& to) {
  // One call that replaces an existing `to`, so `to` never goes missing; the
  // write-through flag returns only once the move is on the disk.
  return move_file(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

Status rename_file(const std::string& from, const std::string& to) {
  return move_file(from, to, MOVEFILE_WRITE_THROUGH);
}

Status sync_directory(const std::string&) {
  // A directory cannot be flushed on Windows; the moves above are written
  // through already.
  return Status::Ok();
}

}  // namespace orbnote::platform
