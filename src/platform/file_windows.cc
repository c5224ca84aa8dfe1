// File operations on Windows. Every file is opened in binary mode (_O_BINARY):
// the C runtime translates no byte, so the files hold exactly what the
// program's own DOS text code writes, as on every other system. Paths are
// narrow strings in the ANSI code page, the encoding the command line reaches
// main() in; the wide calls get them converted from that code page.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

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

namespace {

// Runs `call` with the file position at `offset`, and puts the position back
// where it was after it, as POSIX's pread and pwrite leave it: a bulletin
// read again at offsets goes on being scanned from where its scan was. A
// pipe or a device has no offsets (a read there would take bytes from the
// scan): ESPIPE, as pread says.
template <typename Call>
int at_offset(int fd, uint64_t offset, Call call) {
  if (!is_disk_file(fd)) return ESPIPE;
  const __int64 position = _lseeki64(fd, 0, SEEK_CUR);
  if (position < 0) return errno;
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return errno;
  const int error = call();
  if (_lseeki64(fd, position, SEEK_SET) < 0 && error == 0) return errno;
  return error;
}

}  // namespace

int sys::write_some_at(int fd, uint64_t offset, const char* data, size_t size, size_t* wrote) {
  return at_offset(fd, offset, [&] { return write_some(fd, data, size, wrote); });
}

int sys::read_at(int fd, uint64_t offset, char* buffer, size_t size, size_t* got) {
  return at_offset(fd, offset, [&] { return read(fd, buffer, size, got); });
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

// == Owners
// A file's owner is a security identifier (SID). FileFacts keeps a number
// for it, as POSIX keeps a user id, with these rules so that two numbers
// are equal only for the same owner:
//   0            the Administrators group or the system account, the
//                counterparts of root (an elevated administrator's files
//                belong to the Administrators group), and every file of a
//                volume that keeps no owners (FAT, exFAT);
//   its RID      an account of the running user's own machine or domain
//                (S-1-5-21-...-RID): "user 1001" names the account;
//   2^31 + n     any other owner, and an owner that cannot be read: n is
//                this process's own count of such owners, never reused for
//                another one.
constexpr uint32_t kOtherOwners = 0x80000000u;

// The running user's SID, or nullptr when it cannot be learnt.
PSID user_sid() {
  static PSID sid = [] {
    PSID found = nullptr;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return found;
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
      const PSID in_token = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
      const DWORD length = GetLengthSid(in_token);
      found = LocalAlloc(LMEM_FIXED, length);
      if (found != nullptr && !CopySid(length, found, in_token)) {
        LocalFree(found);
        found = nullptr;
      }
    }
    CloseHandle(token);
    return found;
  }();
  return sid;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != 0; }

// Whether `sid` is an account of the domain (or machine) of `user`: the
// same authority and every sub-authority but the last alike.
bool same_domain(PSID sid, PSID user) {
  if (user == nullptr || !IsValidSid(sid)) return false;
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  if (count < 2 || count != *GetSidSubAuthorityCount(user)) return false;
  if (std::memcmp(GetSidIdentifierAuthority(sid), GetSidIdentifierAuthority(user),
                  sizeof(SID_IDENTIFIER_AUTHORITY)) != 0) {
    return false;
  }
  for (DWORD i = 0; i + 1 < count; ++i) {
    if (*GetSidSubAuthority(sid, i) != *GetSidSubAuthority(user, i)) return false;
  }
  return *GetSidSubAuthority(sid, 0) == SECURITY_NT_NON_UNIQUE;  // S-1-5-21-...
}

// The number of an owner outside the running user's domain: the same SID
// gets the same number for as long as the process runs; nullptr (an owner
// that cannot be read) a new one each time.
uint32_t other_owner(PSID sid) {
  static SRWLOCK lock = SRWLOCK_INIT;
  static std::vector<std::vector<unsigned char>> seen;
  AcquireSRWLockExclusive(&lock);
  size_t index = seen.size();
  std::vector<unsigned char> bytes;
  if (sid != nullptr && IsValidSid(sid)) {
    const unsigned char* begin = static_cast<const unsigned char*>(sid);
    bytes.assign(begin, begin + GetLengthSid(sid));
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] == bytes) index = i;
    }
  }
  if (index == seen.size()) seen.push_back(std::move(bytes));
  ReleaseSRWLockExclusive(&lock);
  return kOtherOwners + static_cast<uint32_t>(index & 0x7fffffff);
}

uint32_t owner_number(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return other_owner(nullptr);
  if (is_well_known(sid, WinBuiltinAdministratorsSid) || is_well_known(sid, WinLocalSystemSid)) {
    return 0;
  }
  PSID user = user_sid();
  if (same_domain(sid, user)) {
    const uint32_t rid = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    if (rid < kOtherOwners) return rid;
  }
  return other_owner(sid);
}

// Whether the volume of `handle`, whose serial number is `volume`, keeps
// owners; asked of the system once per volume.
bool keeps_owners(HANDLE handle, DWORD volume) {
  static SRWLOCK lock = SRWLOCK_INIT;
  static std::vector<std::pair<DWORD, bool>> known;
  AcquireSRWLockShared(&lock);
  for (const auto& [serial, keeps] : known) {
    if (serial == volume) {
      ReleaseSRWLockShared(&lock);
      return keeps;
    }
  }
  ReleaseSRWLockShared(&lock);
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    return true;  // asked again next time
  }
  const bool keeps = (flags & FILE_PERSISTENT_ACLS) != 0;
  AcquireSRWLockExclusive(&lock);
  known.emplace_back(volume, keeps);
  ReleaseSRWLockExclusive(&lock);
  return keeps;
}

// The owner of the open file `handle` on the volume `volume`, numbered as
// above.
uint32_t owner_of(HANDLE handle, DWORD volume) {
  if (!keeps_owners(handle, volume)) return 0;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &descriptor);
  const uint32_t number = owner_number(error == ERROR_SUCCESS ? owner : nullptr);
  if (descriptor != nullptr) LocalFree(descriptor);
  return number;
}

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
  facts->links = info.nNumberOfLinks;
}

}  // namespace

int sys::facts(int fd, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) {
    return EIO;
  }
  facts_of(info, facts);
  facts->owner = owner_of(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), info.dwVolumeSerialNumber);
  return 0;
}

Status path_facts(const std::string& path, FileFacts* facts) {
  std::wstring wide;
  if (!widen(path, &wide)) return failure("examine", path, EINVAL);
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory as well as a file.
  // READ_CONTROL reads its owner; where that is denied, its facts alone
  // are read, and its owner is one that cannot be read.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  bool owner_readable = true;
  HANDLE handle = CreateFileW(wide.c_str(), READ_CONTROL, kShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    owner_readable = false;
    handle = CreateFileW(wide.c_str(), 0, kShare, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return win32_failure("examine", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(handle, &info) != 0;
  const DWORD error = GetLastError();
  if (got) {
    facts_of(info, facts);
    facts->owner =
        owner_readable ? owner_of(handle, info.dwVolumeSerialNumber) : owner_number(nullptr);
  }
  CloseHandle(handle);
  if (!got) return win32_failure("examine", path, error);
  return Status::Ok();
}

bool is_symbolic_link(const std::string& path) {
  std::wstring wide;
  if (!widen(path, &wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

uint32_t current_user() {
  PSID user = user_sid();
  return user == nullptr ? owner_number(nullptr) : owner_number(user);
}

Status set_owner(const std::string& path, uint32_t) {
  return Status::NotSupported("cannot give away " + path + ": not supported on Windows");
}

Status file_system_facts(const std::string& path, FileSystemFacts* facts) {
  // The volume's serial number is the files' device already: it stays when
  // the volume gets another letter or mount point, so no other identity is
  // given.
  *facts = FileSystemFacts();
  std::wstring wide;
  if (!widen(path, &wide)) return failure("examine the file system of", path, EINVAL);
  HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return win32_failure("examine the file system of", path, GetLastError());
  }
  wchar_t name[MAX_PATH + 1];
  const bool named = GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr,
                                                   name, MAX_PATH + 1) != 0;
  CloseHandle(handle);
  // FAT's and exFAT's file numbers come from where a file's entry lies in
  // its directory, which a defragmenter may move: the bytes decide there,
  // as on Linux. A volume that does not say what it is keeps its numbers.
  if (named) {
    const std::wstring kind(name);
    facts->stable_file_numbers = kind != L"FAT" && kind != L"FAT32" && kind != L"exFAT";
  }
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
