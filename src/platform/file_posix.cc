// The file layer's system calls on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace orbnote::platform {

// A 32-bit off_t cannot open a file past 2 GiB (EOVERFLOW): the build asks
// the C library for 64 bits wherever it has a choice (_FILE_OFFSET_BITS).
static_assert(sizeof(off_t) >= 8, "off_t must count bytes in 64 bits");

namespace {

using sys::failure;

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

// Runs one read or write (`call`, returning its byte count or -1) again
// while a signal interrupts it: `*count` bytes and 0, or the error number.
template <typename Call>
int transfer(Call call, size_t* count) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *count = static_cast<size_t>(n);
  return 0;
}

// The flags of each OpenMode, in the enum's order.
int open_flags(sys::OpenMode mode) {
  static constexpr int kFlags[] = {O_RDONLY, O_RDWR | O_APPEND | O_CREAT,
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                                   O_RDWR | O_CREAT | O_NOFOLLOW, O_RDWR | O_NOFOLLOW};
  return kFlags[static_cast<int>(mode)];
}

// Opens `path` with `flags` without waiting on a FIFO or a device, checks
// that it is a regular file, then lets its reads and writes wait again.
Status open_checked_regular(const std::string& path, int flags, int* fd_out) {
  int fd = open_retrying(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return errno == EISDIR ? sys::not_regular(path) : failure("open", path, errno);
  struct stat info;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return sys::not_regular(path);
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

// == The system calls under File

Status sys::open(const std::string& path, OpenMode mode, int* fd) {
  *fd = open_retrying(path.c_str(), open_flags(mode), 0666);
  if (*fd < 0) return failure(mode == OpenMode::kCreateNew ? "create" : "open", path, errno);
  return Status::Ok();
}

Status sys::open_regular(const std::string& path, OpenMode mode, int* fd) {
  return open_checked_regular(path, open_flags(mode), fd);
}

Status sys::open_regular_no_link(const std::string& path, OpenMode mode, int* fd,
                                 bool* symbolic_link) {
  const int access = mode == OpenMode::kRepair ? O_RDWR : O_RDONLY;
  Status status = open_checked_regular(path, access | O_NOFOLLOW, fd);
  if (!status.ok()) {
    // O_NOFOLLOW refuses the link itself: tell it apart for the caller.
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      *symbolic_link = true;
      return Status::IoError("cannot open " + path + ": is a symbolic link");
    }
  }
  return status;
}

namespace {
constexpr std::string_view kScratchPrefix = "orbnote-";
}  // namespace

void sys::remove_left_scratch_files(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const int dir_fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    // "orbnote-PID-XXXXXX"
    const std::string_view name = entry->d_name;
    if (name.substr(0, kScratchPrefix.size()) != kScratchPrefix) continue;
    const std::string_view rest = name.substr(kScratchPrefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) continue;
    long long pid = 0;
    bool digits = true;
    for (const char c : rest.substr(0, dash)) {
      digits = digits && c >= '0' && c <= '9' && pid < (1LL << 40);
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid == ::getpid()) continue;
    // A process of that number lives (perhaps another's, by reuse): keep.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info;
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    (void)::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

Status sys::open_scratch(int* fd, std::string* path) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
  *path = "a scratch file in " + dir;
#ifdef O_TMPFILE
  *fd = open_retrying(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (*fd >= 0) return Status::Ok();
  // A file system without unnamed files: a named one, gone at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return failure("create", *path, errno);
  }
#endif
  remove_left_scratch_files(dir);
  std::string name =
      dir + "/" + std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  do {
    *fd = ::mkstemp(name.data());
  } while (*fd < 0 && errno == EINTR);
  if (*fd < 0) return failure("create", *path, errno);
  (void)::fcntl(*fd, F_SETFD, FD_CLOEXEC);
  if (::unlink(name.c_str()) != 0) {
    const int error = errno;
    ::close(*fd);
    return failure("remove", name, error);
  }
  return Status::Ok();
}

int sys::close(int fd) {
  // The descriptor is gone after an interrupted close too.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

void sys::close_quietly(int fd) { ::close(fd); }

int sys::read(int fd, char* buffer, size_t size, size_t* got) {
  // The stop handlers do not restart a call: a read waiting on its source
  // returns at a request, which ends the wait when the request must wait
  // for the block.
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR && !stop_request_waiting());
  if (n < 0) return errno;
  *got = static_cast<size_t>(n);
  return 0;
}

int sys::write_some(int fd, const char* data, size_t size, size_t* wrote) {
  return transfer([&] { return ::write(fd, data, size); }, wrote);
}

int sys::write_some_at(int fd, uint64_t offset, const char* data, size_t size, size_t* wrote) {
  return transfer([&] { return ::pwrite(fd, data, size, static_cast<off_t>(offset)); }, wrote);
}

int sys::read_at(int fd, uint64_t offset, char* buffer, size_t size, size_t* got) {
  return transfer([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); }, got);
}

int sys::sync(int fd) { return ::fsync(fd) != 0 ? errno : 0; }

namespace {

// The threads that wait for the syncs of several files at once: enough for
// the system to merge their flushes of the disk's cache into a few, few
// enough to cost little. Fewer than four files are waited for one after
// another, in order.
constexpr size_t kSyncThreads = 4;

// Forces one file's data, and what reading it back needs (its length), to
// stable storage: 0 or the error number.
int sync_data(int fd) {
#if defined(__linux__)
  return ::fdatasync(fd) != 0 ? errno : 0;
#else
  return ::fsync(fd) != 0 ? errno : 0;
#endif
}

}  // namespace

int sys::sync_many(const int* fds, size_t count, size_t* failed) {
#if defined(__linux__)
  // The write-back of every file starts first, so that the waits below find
  // the data on its way and one commit of the file system carries them all.
  for (size_t i = 0; i < count; ++i) {
    (void)::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
  }
#endif
  std::vector<int> errors(count, 0);
  auto sync_every = [&errors, fds, count](size_t first, size_t step) {
    for (size_t i = first; i < count; i += step) errors[i] = sync_data(fds[i]);
  };
  const size_t threads = std::min(kSyncThreads, count / 2);
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(sync_every, t, threads);
  } catch (const std::system_error&) {
    // No thread to be had: this one syncs every file.
    for (std::thread& helper : helpers) helper.join();
    helpers.clear();
  }
  sync_every(0, helpers.empty() ? 1 : threads);
  for (std::thread& helper : helpers) helper.join();
  for (size_t i = 0; i < count; ++i) {
    if (errors[i] != 0) {
      *failed = i;
      return errors[i];
    }
  }
  return 0;
}

int sys::size(int fd, uint64_t* bytes) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  *bytes = static_cast<uint64_t>(info.st_size);
  return 0;
}

namespace {

FileFacts facts_of(const struct stat& info) {
  FileFacts facts;
  facts.device = static_cast<uint64_t>(info.st_dev);
  facts.inode = static_cast<uint64_t>(info.st_ino);
  facts.size = static_cast<uint64_t>(info.st_size);
  facts.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  facts.owner = static_cast<uint32_t>(info.st_uid);
  facts.links = static_cast<uint64_t>(info.st_nlink);
  return facts;
}

}  // namespace

int sys::facts(int fd, FileFacts* facts) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  *facts = facts_of(info);
  return 0;
}

int sys::truncate(int fd, uint64_t length) {
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result != 0 ? errno : 0;
}

Status sys::copy_identity(int model_fd, const std::string& model_path, int fd,
                          const std::string& path) {
  struct stat info;
  if (::fstat(model_fd, &info) != 0) return failure("read the mode of", model_path, errno);
  // The owner first: a change of owner may clear the set-id bits, which the
  // mode then sets again. Where the process may not give the file away, it
  // keeps the running user's owner and group.
  if (::fchown(fd, info.st_uid, info.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
    return failure("set the owner of", path, errno);
  }
  if (::fchmod(fd, info.st_mode & 07777) != 0) return failure("set the mode of", path, errno);
  return Status::Ok();
}

// == Names in a directory

namespace {

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

Status probe_open_append(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return failure("open", path, EISDIR);
    if (::access(path.c_str(), W_OK) != 0) return failure("open", path, errno);
    return Status::Ok();
  }
  if (errno != ENOENT) return failure("open", path, errno);
  // A new file: its directory must take it.
  if (::access(directory_of(path).c_str(), W_OK) != 0) return failure("open", path, errno);
  return Status::Ok();
}

namespace {

// Whether the directory of `path` lets this user add and remove names, and
// (`file`, when given, being there) remove that one: a sticky directory
// keeps others' files from those who own neither the file nor it.
Status probe_entry(const char* what, const std::string& path, const std::string& shown,
                   const struct stat* file) {
  const std::string directory = directory_of(path);
  if (::access(directory.c_str(), W_OK | X_OK) != 0) return failure(what, shown, errno);
  if (file == nullptr) return Status::Ok();
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) return failure(what, shown, errno);
  const uid_t me = ::geteuid();
  if ((info.st_mode & S_ISVTX) != 0 && me != 0 && file->st_uid != me && info.st_uid != me) {
    return failure(what, shown, EPERM);
  }
  return Status::Ok();
}

}  // namespace

Status probe_remove(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return failure("delete", path, errno);
  if (S_ISDIR(info.st_mode)) return failure("delete", path, EISDIR);
  return probe_entry("delete", path, path, &info);
}

Status probe_create(const std::string& path, bool gone) {
  struct stat info;
  if (!gone && ::lstat(path.c_str(), &info) == 0) return failure("create", path, EEXIST);
  return probe_entry("create", path, path, nullptr);
}

Status probe_replace(const std::string& from, const std::string& to) {
  const std::string shown = from + " to " + to;
  struct stat info;
  if (::lstat(to.c_str(), &info) != 0) return probe_entry("rename", to, shown, nullptr);
  if (S_ISDIR(info.st_mode)) return failure("rename", shown, EISDIR);
  return probe_entry("rename", to, shown, &info);
}

Status path_facts(const std::string& path, FileFacts* facts) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return failure("examine", path, errno);
  *facts = facts_of(info);
  return Status::Ok();
}

bool is_symbolic_link(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

uint32_t current_user() { return static_cast<uint32_t>(::geteuid()); }

Status set_owner(const std::string& path, uint32_t user) {
  if (::chown(path.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(user)) != 0) {
    return failure("give away", path, errno);
  }
  return Status::Ok();
}

Status file_system_facts(const std::string& path, FileSystemFacts* facts) {
  *facts = FileSystemFacts();
  struct statvfs info;
  if (::statvfs(path.c_str(), &info) != 0)
    return failure("examine the file system of", path, errno);
  facts->id = static_cast<uint64_t>(info.f_fsid);
#ifdef __linux__
  // The file systems whose file numbers a mount makes anew: msdos and vfat,
  // exFAT.
  constexpr long kMsdosMagic = 0x4d44;
  constexpr long kExfatMagic = 0x2011BAB0;
  struct statfs kind;
  if (::statfs(path.c_str(), &kind) == 0) {
    const long type = static_cast<long>(kind.f_type);
    facts->stable_file_numbers = type != kMsdosMagic && type != kExfatMagic;
  }
#endif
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

// == The run lock: an advisory lock on the directory itself

Status sys::lock_open(const std::string& path, intptr_t* handle) {
  int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return failure("lock the directory", path, errno);
  *handle = fd;
  return Status::Ok();
}

Status sys::lock_try(intptr_t handle, const std::string& path, bool shared, bool* taken) {
  *taken = ::flock(static_cast<int>(handle), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
  if (*taken || errno == EWOULDBLOCK) return Status::Ok();
  return failure("lock the directory", path, errno);
}

Status sys::lock_wait(intptr_t handle, const std::string& path, bool shared) {
  int result;
  do {
    result = ::flock(static_cast<int>(handle), shared ? LOCK_SH : LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return failure("lock the directory", path, errno);
  return Status::Ok();
}

namespace {

// The turnstile is one byte of the directory's record locks, taken for
// reading (the only kind a directory opened for reading may take) by the
// lock of the open file description, so that it does not depend on the
// process's other descriptors of the directory; where the system has no
// such locks, by the process's.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

int turnstile_call(intptr_t handle, int command, short type) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  int result = ::fcntl(static_cast<int>(handle), command, &range);
  if (result != 0 && errno == EINVAL && command != F_SETLK && command != F_GETLK) {
    // A kernel without the open file description's locks.
    range.l_pid = 0;
    result = ::fcntl(static_cast<int>(handle), command == kGetLock ? F_GETLK : F_SETLK, &range);
  }
  if (result != 0) return -1;
  // A test: whether another holder's read lock is in the way of a write.
  return command == kGetLock ? range.l_type != F_UNLCK : 0;
}

}  // namespace

void sys::turnstile_hold(intptr_t handle, const std::string&, intptr_t* turnstile) {
  *turnstile = turnstile_call(handle, kSetLock, F_RDLCK) == 0 ? handle : -1;
}

void sys::turnstile_release(intptr_t handle, intptr_t) {
  (void)turnstile_call(handle, kSetLock, F_UNLCK);
}

void sys::turnstile_pass(intptr_t handle, const std::string&,
                         const std::function<void()>& waiting) {
  // A read lock cannot be waited for without a descriptor open for
  // writing, which a directory has not: the reader looks again every 10 ms.
  // Only a reader that meets a waiting run pays for it.
  bool said = false;
  while (turnstile_call(handle, kGetLock, F_WRLCK) == 1) {
    if (!said && waiting) waiting();
    said = true;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

// Closing the only descriptor of the lock drops it.
void sys::lock_close(intptr_t handle, bool) { ::close(static_cast<int>(handle)); }

Status sys::lock_sync(intptr_t handle, const std::string& path) {
  return sync_directory_fd(static_cast<int>(handle), path);
}

Status sys::lock_sync_file_system(intptr_t handle, const std::string& path) {
#ifdef __linux__
  if (::syncfs(static_cast<int>(handle)) != 0) return failure("sync the files of", path, errno);
  return Status::Ok();
#else
  (void)handle;
  (void)path;
  return Status::NotSupported("no sync of a whole file system");
#endif
}

}  // namespace orbnote::platform
