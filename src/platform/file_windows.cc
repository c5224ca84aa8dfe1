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

#include "platform/file.h"
#include "platform/system_calls.h"

namespace orbnote::platform {
namespace {

using sys::failure;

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

// The flags of each OpenMode, in the enum's order.
int open_flags(sys::OpenMode mode) {
  static constexpr int kFlags[] = {_O_RDONLY, _O_RDWR | _O_APPEND | _O_CREAT,
                                   _O_RDWR | _O_CREAT | _O_EXCL, _O_RDWR | _O_CREAT, _O_RDWR};
  return kFlags[static_cast<int>(mode)];
}

// The byte count of one _read or _write call, which takes an unsigned int.
unsigned int chunk(size_t size) {
  return static_cast<unsigned int>(size < static_cast<size_t>(INT_MAX) ? size : INT_MAX);
}

bool is_disk_file(int fd) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
}

}  // namespace

// == The system calls under File

Status sys::open(const std::string& path, OpenMode mode, int* fd) {
  const char* what = mode == OpenMode::kCreateNew ? "create" : "open";
  std::wstring wide;
  if (!widen(path, &wide)) return failure(what, path, EINVAL);
  *fd = _wopen(wide.c_str(), open_flags(mode) | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (*fd < 0) return failure(what, path, errno);
  return Status::Ok();
}

// A file on a disk: no device, console or pipe, and no directory (whose
// open fails with EACCES).
Status sys::open_regular(const std::string& path, OpenMode mode, int* fd_out) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure("open", path, EINVAL);
  int fd = _wopen(wide.c_str(), open_flags(mode) | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    const int error = errno;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return not_regular(path);
    }
    return failure("open", path, error);
  }
  if (!is_disk_file(fd)) {
    _close(fd);
    return not_regular(path);
  }
  *fd_out = fd;
  return Status::Ok();
}

Status sys::open_regular_no_link(const std::string& path, OpenMode mode, int* fd_out,
                                 bool* symbolic_link) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure("open", path, EINVAL);
  // A symbolic link or a junction, told by its reparse tag (other reparse
  // points, such as a cloud file's placeholder, are the file itself); a
  // repair refuses every reparse point.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (mode == OpenMode::kRepair || found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
      *symbolic_link = true;
      return Status::IoError("cannot open " + path + ": is a symbolic link");
    }
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return not_regular(path);
  }
  int fd = -1;
  ORBNOTE_RETURN_IF_ERROR(open(path, mode, &fd));
  // A device name (NUL, CON, COM1) opens as a character device or a pipe.
  if (!is_disk_file(fd)) {
    _close(fd);
    return not_regular(path);
  }
  *fd_out = fd;
  return Status::Ok();
}

// The system names the scratch file here (GetTempFileNameW), never
// "orbnote-PID-...": there is nothing of that name to remove.
void sys::remove_left_scratch_files(const std::string&) {}

Status sys::open_scratch(int* fd, std::string* path) {
  wchar_t dir[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, dir);
  *path = "a scratch file in the temporary directory";
  if (length == 0 || length > MAX_PATH) return win32_failure("create", *path, GetLastError());
  wchar_t name[MAX_PATH + 1];
  if (GetTempFileNameW(dir, L"orb", 0, name) == 0) {
    return win32_failure("create", *path, GetLastError());
  }
  // Deleted when it is closed, or when the process ends.
  *fd = _wopen(name, _O_RDWR | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY | _O_SHORT_LIVED);
  if (*fd < 0) {
    const int error = errno;
    DeleteFileW(name);
    return failure("open", *path, error);
  }
  return Status::Ok();
}

int sys::close(int fd) { return _close(fd) != 0 ? errno : 0; }

void sys::close_quietly(int fd) { _close(fd); }

int sys::read(int fd, char* buffer, size_t size, size_t* got) {
  int n = _read(fd, buffer, chunk(size));
  if (n < 0) return errno;
  *got = static_cast<size_t>(n);
  return 0;
}

int sys::write_some(int fd, const char* data, size_t size, size_t* wrote) {
  int n = _write(fd, data, chunk(size));
  if (n < 0) return errno;
  *wrote = static_cast<size_t>(n);
  return 0;
}

int sys::write_some_at(int fd, uint64_t offset, const char* data, size_t size, size_t* wrote) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return errno;
  return write_some(fd, data, size, wrote);
}

int sys::read_at(int fd, uint64_t offset, char* buffer, size_t size, size_t* got) {
  // The position may move: every write of an appending file goes to the end.
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return errno;
  return read(fd, buffer, size, got);
}

// _commit flushes the file's buffers to the disk (FlushFileBuffers).
int sys::sync(int fd) { return _commit(fd) != 0 ? errno : 0; }

// Windows flushes one file at a time (FlushFileBuffers): one after another.
int sys::sync_many(const int* fds, size_t count, size_t* failed) {
  for (size_t i = 0; i < count; ++i) {
    if (int error = sys::sync(fds[i])) {
      *failed = i;
      return error;
    }
  }
  return 0;
}

int sys::size(int fd, uint64_t* bytes) {
  const __int64 length = _filelengthi64(fd);
  if (length < 0) return errno;
  *bytes = static_cast<uint64_t>(length);
  return 0;
}

namespace {

// A file's facts from its handle's information.
void facts_of(const BY_HANDLE_FILE_INFORMATION& info, FileFacts* facts) {
  facts->device = info.dwVolumeSerialNumber;
  facts->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // FILETIME counts 100 ns from 1601; 1970 is 11644473600 s later.
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           info.ftLastWriteTime.dwLowDateTime);
  facts->modified_ns = (ticks - INT64_C(116444736000000000)) * 100;
}

}  // namespace

int sys::facts(int fd, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) {
    return EIO;
  }
  facts_of(info, facts);
  return 0;
}

Status path_facts(const std::string& path, FileFacts* facts) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure("examine", path, EINVAL);
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory as well as a file.
  HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32_failure("examine", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(handle, &info) != 0;
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!got) return win32_failure("examine", path, error);
  facts_of(info, facts);
  return Status::Ok();
}

bool is_symbolic_link(const std::string& path) {
  std::wstring wide;
  if (!widen(path, &wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_windows() { return true; }

uint32_t current_user() { return 0; }

Status set_owner(const std::string& path, uint32_t) {
  return Status::NotSupported("cannot give away " + path + ": files have no owners here");
}

Status file_system_facts(const std::string&, FileSystemFacts* facts) {
  // The volume's serial number is the files' device already.
  *facts = FileSystemFacts();
  return Status::Ok();
}

int sys::truncate(int fd, uint64_t length) { return _chsize_s(fd, static_cast<__int64>(length)); }

Status sys::copy_identity(int model_fd, const std::string& model_path, int,
                          const std::string& path) {
  // What Windows keeps of a file's permission bits is the read-only
  // attribute; the file stays writable through the descriptor open on it.
  struct _stat64 info;
  if (_fstat64(model_fd, &info) != 0) return failure("read the mode of", model_path, errno);
  if ((info.st_mode & _S_IWRITE) != 0) return Status::Ok();
  std::wstring wide;
  if (!widen(path, &wide)) return failure("set the mode of", path, EINVAL);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
    return win32_failure("set the mode of", path, GetLastError());
  }
  return Status::Ok();
}

// == Names in a directory

// As _wopen reports it: a directory cannot be opened for writing (EACCES).
// A read-only attribute is not asked: whether it stops a write depends on
// the system (Wine lets its administrator write such a file).
Status probe_open_append(const std::string& path) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure("open", path, EINVAL);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Status::Ok();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failure("open", path, EACCES);
  return Status::Ok();
}

namespace {

// The attributes of `path`, or INVALID_FILE_ATTRIBUTES when there is none.
DWORD attributes_of(const std::string& path) {
  std::wstring wide;
  if (!widen(path, &wide)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(wide.c_str());
}

}  // namespace

// As DeleteFileW, _wopen and MoveFileExW report them: a directory in the way
// is "access denied"; permissions are the system's to judge (see
// probe_open_append).
Status probe_remove(const std::string& path) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return win32_failure("delete", path, ERROR_FILE_NOT_FOUND);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return win32_failure("delete", path, ERROR_ACCESS_DENIED);
  }
  return Status::Ok();
}

Status probe_create(const std::string& path, bool gone) {
  if (!gone && attributes_of(path) != INVALID_FILE_ATTRIBUTES) {
    return failure("create", path, EEXIST);
  }
  return Status::Ok();
}

Status probe_replace(const std::string& from, const std::string& to) {
  const DWORD attributes = attributes_of(to);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return win32_failure("rename", from + " to " + to, ERROR_ACCESS_DENIED);
  }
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

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// == One run at a time
namespace {

// The name of the mutex for the directory `path`: its full path with links
// resolved, in upper case (the file system ignores letter case), hashed
// (FNV-1a, 64 bits) so that any length fits a name. "Local\" keeps it
// within the logon session; `kind` tells the run lock ("board") from its
// turnstile ("turnstile").
Status lock_name(const std::string& path, const wchar_t* kind, std::wstring* name) {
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
  *name = std::wstring(L"Local\\orbnote-") + kind + L"-" + hex;
  return Status::Ok();
}

// An abandoned mutex is the lock of a run that ended without letting go:
// it is taken as well.
Status wait_result(DWORD result, const std::string& path) {
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return Status::Ok();
  return win32_failure("lock the directory", path, GetLastError());
}

}  // namespace

Status sys::lock_open(const std::string& path, intptr_t* handle) {
  std::wstring name;
  ORBNOTE_RETURN_IF_ERROR(lock_name(path, L"board", &name));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return win32_failure("lock the directory", path, GetLastError());
  *handle = reinterpret_cast<intptr_t>(mutex);
  return Status::Ok();
}

// A mutex has one mode: a shared lock is exclusive here (see LockMode).
Status sys::lock_try(intptr_t handle, const std::string& path, bool, bool* taken) {
  const DWORD result = WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0);
  *taken = result != WAIT_TIMEOUT;
  return *taken ? wait_result(result, path) : Status::Ok();
}

Status sys::lock_wait(intptr_t handle, const std::string& path, bool) {
  return wait_result(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE), path);
}

void sys::lock_close(intptr_t handle, bool taken) {
  HANDLE mutex = reinterpret_cast<HANDLE>(handle);
  if (taken) ReleaseMutex(mutex);
  CloseHandle(mutex);
}

void sys::turnstile_hold(intptr_t, const std::string& path, intptr_t* turnstile) {
  *turnstile = -1;
  std::wstring name;
  if (!lock_name(path, L"turnstile", &name).ok()) return;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return;
  // Another run that waits may hold it: this one waits behind it.
  const DWORD result = WaitForSingleObject(mutex, INFINITE);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return;
  }
  *turnstile = reinterpret_cast<intptr_t>(mutex);
}

void sys::turnstile_release(intptr_t, intptr_t turnstile) {
  HANDLE mutex = reinterpret_cast<HANDLE>(turnstile);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

void sys::turnstile_pass(intptr_t, const std::string& path, const std::function<void()>& waiting) {
  std::wstring name;
  if (!lock_name(path, L"turnstile", &name).ok()) return;
  // No such mutex: no run has waited since the last one let go of it.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
  if (mutex == nullptr) return;
  DWORD result = WaitForSingleObject(mutex, 0);
  if (result == WAIT_TIMEOUT) {
    if (waiting) waiting();
    result = WaitForSingleObject(mutex, INFINITE);
  }
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  CloseHandle(mutex);
}

Status sys::lock_sync(intptr_t, const std::string&) {
  // As sync_directory: the moves are written through already.
  return Status::Ok();
}

// Windows flushes one file at a time (FlushFileBuffers).
Status sys::lock_sync_file_system(intptr_t, const std::string&) {
  return Status::NotSupported("no sync of a whole file system");
}

}  // namespace orbnote::platform
