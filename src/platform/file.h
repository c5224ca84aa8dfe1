// File operations, the only place that knows the operating system's calls
// (through system_calls.h, one definition per system). Every file is opened
// in binary mode: the DOS text conventions are the program's own code, so no
// byte is ever translated here.
#ifndef ORBNOTE_PLATFORM_FILE_H_
#define ORBNOTE_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "common/status.h"

namespace orbnote::platform {

// What tells one file from another, and one version of a file from the
// next: the device (a volume's serial number on Windows) and the file's
// number on it, its length and its last modification (nanoseconds since
// 1970, UTC).
struct FileFacts {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  // The user that owns it: on POSIX its user id; on Windows a number for its
  // owner's SID, 0 for the administrators and the system account (root's
  // counterparts), and 0 on a volume that keeps no owners (file_windows.cc).
  uint32_t owner = 0;
  uint64_t links = 0;  // its names (hard links); 0 where the system does not count them

  bool same_file(const FileFacts& other) const {
    return device == other.device && inode == other.inode;
  }
};

// A file's identity alone, as a record that lists many files keeps it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;

  FileIdentity() = default;
  FileIdentity(const FileFacts& facts) : device(facts.device), inode(facts.inode) {}  // NOLINT
  bool same_file(const FileFacts& facts) const {
    return device == facts.device && inode == facts.inode;
  }
  bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The facts of the file or directory `path`, following links.
Status path_facts(const std::string& path, FileFacts* facts);
// Whether `path` is a symbolic link (on Windows, a reparse point), asked
// without following it; false when there is nothing of that name.
bool is_symbolic_link(const std::string& path);
// The user the process runs as (its effective user), numbered as
// FileFacts::owner numbers a file's owner.
uint32_t current_user();
// Gives `path` to `user` (its group too); NotSupported on Windows.
Status set_owner(const std::string& path, uint32_t user);

// What a file system says of itself: an identity that stays when its
// device is given another number (Linux derives it from the file system's
// UUID on most file systems; 0 where the system gives none), and whether
// its file numbers stay from one mount to the next (FAT and exFAT make
// them anew at every mount).
struct FileSystemFacts {
  uint64_t id = 0;
  bool stable_file_numbers = true;
};
Status file_system_facts(const std::string& path, FileSystemFacts* facts);

// An open file. Move-only; the destructor closes a file still open, without
// reporting (call close() to learn whether the close succeeded).
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading. NotFound when it does not exist.
  static Status open_read(const std::string& path, File* file);

  // A file whose writes go nowhere: they succeed and are only counted. Reads
  // come from `source` (the file as it is) when that is open, else find the
  // end at once. What a read-only board hands out for writing.
  static File discarding(std::string path, File source);
  static File discarding(std::string path);

  bool is_open() const { return fd_ >= 0 || discarding_; }
  // The descriptor that writes reach, or -1 (closed, or a discarding
  // file): for the platform layer's own calls.
  int write_descriptor() const { return discarding_ ? -1 : fd_; }
  const std::string& path() const { return path_; }
  // The bytes a discarding file was given to write.
  uint64_t discarded_bytes() const { return discarded_bytes_; }

  // Reads at most `size` bytes; `*got` is 0 only at the end of the file.
  Status read(char* buffer, size_t size, size_t* got);
  // Writes all `size` bytes or fails: a short write is a failure.
  Status write(const char* data, size_t size) {
    if (!discarding_) return write_fd(data, size);
    discarded_bytes_ += size;
    return Status::Ok();
  }
  // Forces the file's data to stable storage.
  Status sync() { return discarding_ ? Status::Ok() : sync_fd(); }
  Status close();

  // == The database files: regular files only, and names the run owns.

  // Opens an existing regular file for reading, never through a symbolic
  // link and without waiting on a FIFO or a device: NotFound when there is
  // none, "cannot open NAME: not a regular file" for any other type.
  // `*symbolic_link`, when given, tells whether the name is a symbolic link.
  static Status open_regular(const std::string& path, File* file, bool* symbolic_link);
  // Creates a new empty file for reading and writing; fails when the name
  // exists in any form (a file, a link, a dangling symbolic link).
  static Status create_new(const std::string& path, File* file);
  // Gives this file the permission bits of `model`, and its owner and group
  // where the process may set them (where it may not, they stay as they are).
  Status copy_identity_from(const File& model);
  // == Documents: regular files only, holding whole blocks.
  // Opens for reading and appending: every write goes to the end. Creates an
  // empty file if there is none; never truncates. Only a regular file (a
  // symbolic link to one is followed): the open does not wait on a FIFO or a
  // device, and the file is checked before any byte moves. Anything else
  // fails with the reason "not a regular file".
  static Status open_append_regular(const std::string& path, File* file);
  // Opens an existing regular file for reading, checked the same way.
  // NotFound when it does not exist.
  static Status open_read_regular(const std::string& path, File* file);
  // The file's length now (a discarding file: its source's, or 0).
  Status size(uint64_t* bytes) const;
  // The file's facts now (a discarding file: its source's, or all 0).
  Status facts(FileFacts* facts) const;
  // Reads at most `size` bytes at `offset` without moving the file position
  // (a discarding file reads its source).
  Status read_at(uint64_t offset, char* buffer, size_t size, size_t* got);
  // Cuts the file to `length` bytes. A discarding file is left as it is.
  Status truncate(uint64_t length);
  // Opens an existing regular file for reading and writing in place, never
  // through a symbolic link (on Windows, no reparse point) and without
  // waiting: what a repair cuts back. NotFound when there is none;
  // `*symbolic_link` as open_regular says.
  static Status open_repair(const std::string& path, File* file, bool* symbolic_link);
  // == The run's journal: one record, rewritten in place.
  // Opens a regular file for reading and writing, creating an empty one if
  // there is none, never truncating and never through a symbolic link.
  static Status open_update_regular(const std::string& path, File* file);
  // == Scratch bytes of the run's own, outside the board.
  // An unnamed file for reading and writing in the system's place for
  // temporary files, gone once it is closed or the process ends however it
  // ends: nothing of it is left for anyone to find.
  static Status open_scratch(File* file);
  // Writes all `size` bytes at `offset` in one call where the system allows,
  // without moving the file position (a discarding file takes them).
  Status write_at(uint64_t offset, const char* data, size_t size);

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Status write_fd(const char* data, size_t size);
  Status sync_fd();

  int fd_ = -1;
  std::string path_;
  bool discarding_ = false;
  uint64_t discarded_bytes_ = 0;
};

// Whether File::open_append_regular would open `path`, found without
// opening anything for writing: Ok, or the failure the open would
// report (a directory, no permission to write the file or, for a new file,
// its directory). What a read-only board asks before it hands out a file.
Status probe_open_append(const std::string& path);

// Whether remove_file, create_new and replace_file would succeed, found
// without changing anything: Ok, or the failure the call would report (a
// directory in the way, no permission to change the directory, a sticky
// directory whose file belongs to another user, a read-only mount). What a
// read-only board asks before it lets a change go nowhere.
// NotFound when there is nothing to delete.
Status probe_remove(const std::string& path);
// `gone`: the run deleted the name before, so only the directory counts.
Status probe_create(const std::string& path, bool gone);
// `to` may exist: it is replaced.
Status probe_replace(const std::string& from, const std::string& to);

// Whether anything has the name `path` (a file, a directory, a dangling
// symbolic link), asked without opening it; true also when the system
// cannot tell, so that an open reports why.
bool name_exists(const std::string& path);
// Deletes a file. NotFound when there is none.
Status remove_file(const std::string& path);
// Gives the file `from` the second name `to`, which must not exist.
// NotSupported when the system refuses a hard link there: a file system
// without links, another device, or links not allowed to this user.
Status link_file(const std::string& from, const std::string& to);
// Renames `from` to `to`, replacing `to` atomically if it exists.
Status replace_file(const std::string& from, const std::string& to);
// Renames `from` to `to`, which must not exist.
Status rename_file(const std::string& from, const std::string& to);
// Makes the directory's entries (creations, renames) durable.
Status sync_directory(const std::string& path);
// Makes the data of the `count` files `files` durable, as File::sync does
// for one, starting the writes of all before waiting for any so that the
// file system commits them together (on POSIX a few threads wait at once,
// so that their flushes of the disk's cache merge; fewer than four files
// are waited for in order): what a few documents' sync costs is
// what they hold, not what other processes left to write back on the same
// file system. A discarding or closed file is passed over. The first
// failure names its file.
Status sync_files(File* const* files, size_t count);

// Copies the regular file `from` into the new file `to` (which must not
// exist) with `to` synced to stable storage before it returns.
Status copy_file(const std::string& from, const std::string& to);
// Whether `stream` (stdout, stderr) is a terminal rather than a file or a pipe.
bool is_terminal(std::FILE* stream);
// == One run at a time
// A lock on a directory, between processes, that makes no file: on POSIX an
// advisory lock (flock) on the directory itself, on Windows a named mutex
// derived from the directory's full, case-folded path. The system drops it
// when the process ends, however it ends.
//
// A run takes it exclusive; a reader takes it shared, so that readers wait
// for a run, a run waits for them, and readers do not wait for each other.
// A Windows mutex has no shared mode: there a shared lock is exclusive.
// Readers hold it only to open and look at the board's files, never while
// they write their output. A run that waits is not overtaken by readers
// that come after it: it holds the lock's turnstile while it waits, and a
// reader lets it pass first (on POSIX a reader that meets a waiting run
// looks again every 10 ms; a run never polls).
enum class LockMode { kExclusive, kShared };

class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock() { release(); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Takes the lock on the directory `path`. When another process holds it
  // (in a mode that excludes `mode`), or for a shared lock when a run waits
  // for it, calls `waiting` once, then waits as long as it takes. Holding
  // it already is success.
  Status acquire(const std::string& path, const std::function<void()>& waiting,
                 LockMode mode = LockMode::kExclusive);
  bool held() const { return handle_ != kNone; }
  void release();
  // Makes the locked directory's entries durable, as sync_directory does,
  // through the lock's own handle.
  Status sync();
  // Makes everything written on the locked directory's file system durable,
  // file data and directory entries alike, in one call (Linux's syncfs).
  // NotSupported where the system has no such call: sync each file then.
  Status sync_file_system();

 private:
  static constexpr intptr_t kNone = -1;

  intptr_t handle_ = kNone;  // the directory's descriptor, or the mutex
  std::string path_;
};

}  // namespace orbnote::platform

#endif  // ORBNOTE_PLATFORM_FILE_H_
