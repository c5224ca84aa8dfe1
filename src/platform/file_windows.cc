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

// Clears the read-only attribute of `path`; false when it had none or it
// cannot be cleared.
bool clear_read_only(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;
  }
  return SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
}

// Moves `from` to `to` with MoveFileExW and `flags`, reported as a rename.
// A read-only file that is replaced (a read-only SATEL.DAT) loses the
// attribute first: the system refuses to replace it otherwise.
Status move_file(const std::string& from, const std::string& to, DWORD flags) {
  const std::string both = from + " to " + to;
  std::wstring wide_from;
  std::wstring wide_to;
  if (!widen(from, &wide_from) || !widen(to, &wide_to)) return failure("rename", both, EINVAL);
  if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags)) {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && (flags & MOVEFILE_REPLACE_EXISTING) != 0 &&
        clear_read_only(wide_to)) {
      if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags)) return Status::Ok();
      error = GetLastError();
      const DWORD attributes = GetFileAttributesW(wide_to.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        (void)SetFileAttributesW(wide_to.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
      }
    }
    return win32_failure("rename", both, error);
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

bool name_exists(const std::string& path) {
  std::wstring wide;
  if (!widen(path, &wide)) return true;
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

Status remove_file(const std::string& path) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure("delete", path, EINVAL);
  if (!DeleteFileW(wide.c_str())) {
    DWORD error = GetLastError();
    // The read-only attribute (a read-only database kept as SATEL.BAK) does
    // not stop the deletion of the program's own files.
    if (error == ERROR_ACCESS_DENIED && clear_read_only(wide) && DeleteFileW(wide.c_str())) {
      return Status::Ok();
    }
    return win32_failure("delete", path, error);
  }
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
    // Volumes without hard links (FAT, many network shares) and a file with
    // all the links it may have say so with one of these; the caller then
    // makes a copy instead.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_TOO_MANY_LINKS) {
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

// == The database files: regular files only, and names the run owns.

Status File::open_regular(const std::string& path, File* file, bool* symbolic_link) {
  if (symbolic_link != nullptr) *symbolic_link = false;
  std::wstring wide;
  if (!widen(path, &wide)) return failure("open", path, EINVAL);
  // A symbolic link or a junction, told by its reparse tag (other reparse
  // points, such as a cloud file's placeholder, are the file itself).
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
      if (symbolic_link != nullptr) *symbolic_link = true;
      return Status::IoError("cannot open " + path + ": is a symbolic link");
    }
  }
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_file("open", path, _O_RDONLY, &fd));
  // A device name (NUL, CON, COM1) opens as a character device or a pipe.
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) {
    _close(fd);
    return Status::IoError("cannot open " + path + ": not a regular file");
  }
  *file = File(fd, path);
  return Status::Ok();
}

Status File::create_new(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_file("create", path, _O_RDWR | _O_CREAT | _O_EXCL, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::copy_identity_from(const File& model) {
  if (fd_ < 0 || model.fd_ < 0) return Status::Ok();
  // What Windows keeps of a file's permission bits is the read-only
  // attribute; the file stays writable through the descriptor open on it.
  struct _stat64 info;
  if (_fstat64(model.fd_, &info) != 0) return failure("read the mode of", model.path_, errno);
  if ((info.st_mode & _S_IWRITE) != 0) return Status::Ok();
  std::wstring wide;
  if (!widen(path_, &wide)) return failure("set the mode of", path_, EINVAL);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
    return win32_failure("set the mode of", path_, GetLastError());
  }
  return Status::Ok();
}
bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// == Documents: regular files only, holding whole blocks.
namespace {

Status not_regular(const std::string& path) {
  return Status::IoError("cannot open " + path + ": not a regular file");
}

// Opens `path` and checks that it is a file on a disk: no device, console
// or pipe, and no directory (whose open fails with EACCES).
Status open_checked_regular(const std::string& path, int flags, int* fd_out) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure("open", path, EINVAL);
  int fd = _wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    const int error = errno;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return not_regular(path);
    }
    return failure("open", path, error);
  }
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) {
    _close(fd);
    return not_regular(path);
  }
  *fd_out = fd;
  return Status::Ok();
}

}  // namespace

Status File::open_append_regular(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_checked_regular(path, _O_RDWR | _O_APPEND | _O_CREAT, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::open_read_regular(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_checked_regular(path, _O_RDONLY, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::size(uint64_t* bytes) const {
  *bytes = 0;
  if (fd_ < 0) return Status::Ok();
  const __int64 length = _filelengthi64(fd_);
  if (length < 0) return failure("examine", path_, errno);
  *bytes = static_cast<uint64_t>(length);
  return Status::Ok();
}

Status File::read_at(uint64_t offset, char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (fd_ < 0) return Status::Ok();
  // The position may move: every write of an appending file goes to the end.
  if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) {
    return failure("read", path_, errno);
  }
  int n = _read(fd_, buffer, chunk(size));
  if (n < 0) return failure("read", path_, errno);
  *got = static_cast<size_t>(n);
  return Status::Ok();
}

Status File::truncate(uint64_t length) {
  if (discarding_ || fd_ < 0) return Status::Ok();
  const errno_t error = _chsize_s(fd_, static_cast<__int64>(length));
  if (error != 0) return failure("cut back", path_, error);
  return Status::Ok();
}

Status File::open_update_regular(const std::string& path, File* file) {
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open_checked_regular(path, _O_RDWR | _O_CREAT, &fd));
  *file = File(fd, path);
  return Status::Ok();
}

Status File::write_at(uint64_t offset, const char* data, size_t size) {
  if (discarding_ || fd_ < 0) return Status::Ok();
  if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) {
    return failure("write", path_, errno);
  }
  return write_fd(data, size);
}

// == One run at a time
namespace {

// The name of the mutex for the directory `path`: its full path with links
// resolved, in upper case (the file system ignores letter case), hashed
// (FNV-1a, 64 bits) so that any length fits a name. "Local\" keeps it
// within the logon session.
Status lock_name(const std::string& path, std::wstring* name) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure("lock the directory", path, EINVAL);
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return win32_failure("lock the directory", path, GetLastError());
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) {
    return win32_failure("lock the directory", path, GetLastError());
  }
  full.resize(length);
  HANDLE directory = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    return win32_failure("lock the directory", path, GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(directory, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(directory);
    return failure("lock the directory", path, ENOTDIR);
  }
  std::wstring canonical(MAX_PATH, L'\0');
  DWORD got = GetFinalPathNameByHandleW(directory, canonical.data(),
                                        static_cast<DWORD>(canonical.size()), FILE_NAME_NORMALIZED);
  if (got >= canonical.size()) {
    canonical.resize(got);
    got = GetFinalPathNameByHandleW(directory, canonical.data(),
                                    static_cast<DWORD>(canonical.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(directory);
  // Where the system cannot say, the full path stands for the directory.
  if (got == 0 || got >= canonical.size()) {
    canonical = full;
  } else {
    canonical.resize(got);
  }
  while (canonical.size() > 1 && (canonical.back() == L'\\' || canonical.back() == L'/')) {
    canonical.pop_back();
  }
  CharUpperBuffW(canonical.data(), static_cast<DWORD>(canonical.size()));
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : canonical) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t hex[17];
  for (int i = 15; i >= 0; --i) {
    hex[i] = L"0123456789abcdef"[hash & 0xf];
    hash >>= 4;
  }
  hex[16] = L'\0';
  *name = std::wstring(L"Local\\orbnote-board-") + hex;
  return Status::Ok();
}

}  // namespace

Status DirectoryLock::acquire(const std::string& path, const std::function<void()>& waiting) {
  if (held()) return Status::Ok();
  std::wstring name;
  ORBNOTE_RETURN_IF_ERROR(lock_name(path, &name));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return win32_failure("lock the directory", path, GetLastError());
  DWORD result = WaitForSingleObject(mutex, 0);
  if (result == WAIT_TIMEOUT) {
    if (waiting) waiting();
    result = WaitForSingleObject(mutex, INFINITE);
  }
  // An abandoned mutex is the lock of a run that ended without letting go:
  // it is ours now.
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    const DWORD error = GetLastError();
    CloseHandle(mutex);
    return win32_failure("lock the directory", path, error);
  }
  handle_ = reinterpret_cast<intptr_t>(mutex);
  path_ = path;
  return Status::Ok();
}

void DirectoryLock::release() {
  if (!held()) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  handle_ = kNone;
}

Status DirectoryLock::sync() {
  // As sync_directory: the moves are written through already.
  return Status::Ok();
}

Status DirectoryLock::sync_file_system() {
  // Windows flushes one file at a time (FlushFileBuffers).
  return Status::NotSupported("no sync of a whole file system");
}

}  // namespace orbnote::platform
