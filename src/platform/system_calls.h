// The system calls under File and DirectoryLock: one definition per system
// (file_posix.cc, file_windows.cc), each a thin wrapper that reports its
// failure as a Status naming what failed and the system's reason.
// Everything built on them that is the same on every system (the File
// object, its discarding form, the openers, the write loop, the copy, the
// run lock's wait) lives in file.cc. For the platform layer's own files
// only.
#ifndef ORBNOTE_PLATFORM_SYSTEM_CALLS_H_
#define ORBNOTE_PLATFORM_SYSTEM_CALLS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/status.h"

namespace orbnote::platform::sys {

// "cannot WHAT PATH: REASON" for the C library's error number `error`;
// NotFound for ENOENT. Defined once, in file.cc.
Status failure(const char* what, const std::string& path, int error);
// "cannot open PATH: not a regular file". Defined once, in file.cc.
Status not_regular(const std::string& path);

// How a file is opened. Every open is in binary mode and not inherited by
// child processes.
enum class OpenMode {
  kRead,       // an existing file, for reading
  kAppend,     // reading and appending, created empty when missing, never truncated
  kCreateNew,  // a new empty file for reading and writing; fails when the name exists in any form
  kUpdate,     // reading and writing in place, created empty when missing, never truncated,
               // never through a symbolic link
  kRepair,     // an existing file, for reading and writing in place, never through a link
};

// Opens `path` as `mode` says; the failure's verb is "create" for
// kCreateNew, else "open".
Status open(const std::string& path, OpenMode mode, int* fd);
// Opens `path` (kRead or kAppend) without waiting on a FIFO or a device and
// checks that it is a regular file (a symbolic link to one is followed):
// anything else fails with not_regular().
Status open_regular(const std::string& path, OpenMode mode, int* fd);
// Opens the existing regular file `path` for reading as open_regular does,
// but never through a symbolic link: one fails with "cannot open PATH: is a
// symbolic link" and sets `*symbolic_link`.
// `mode` is kRead or kRepair.
Status open_regular_no_link(const std::string& path, OpenMode mode, int* fd, bool* symbolic_link);

// Opens an unnamed scratch file for reading and writing, outside the board
// (in the system's place for temporary files), that nothing outlives: gone
// once it is closed or the process ends. `*path` names where it is, for
// messages.
Status open_scratch(int* fd, std::string* path);
// Where the system refuses unnamed files, the scratch file is named
// "orbnote-PID-XXXXXX" after its run's process for the moment between its
// creation and its removal. Removes from `dir` each such file of the
// user's whose process is gone (a run killed in that moment), and nothing
// else: no file of a live process, another user's or of another name, no
// directory or link. Does nothing where files are never named so.
void remove_left_scratch_files(const std::string& dir);

// == Calls on an open descriptor. Each returns 0, or the C library's error
// number of its failure for the caller to report (File names what failed).

int close(int fd);
// Closes `fd` without reporting (a destructor's close).
void close_quietly(int fd);
// Reads at most `size` bytes; `*got` is 0 only at the end of the file. A
// read that a stop request interrupts while the requests are held fails
// with EINTR instead of waiting on (a FIFO, a slow file): the run then
// cuts back its block and ends as the request says.
int read(int fd, char* buffer, size_t size, size_t* got);
// Writes at most `size` bytes, `*wrote` of them; 0 without a failure means
// nothing could be stored.
int write_some(int fd, const char* data, size_t size, size_t* wrote);
// Writes at most `size` bytes at `offset`, `*wrote` of them, as write_some.
int write_some_at(int fd, uint64_t offset, const char* data, size_t size, size_t* wrote);
// Reads at most `size` bytes at `offset`.
int read_at(int fd, uint64_t offset, char* buffer, size_t size, size_t* got);
// Forces the file's data to stable storage.
int sync(int fd);
// Forces the data of the `count` files `fds` to stable storage together:
// the writes of all are started before any is waited for, and the waits
// overlap, so that the file system can commit them at once. 0, or the
// error number of the first failure and `*failed` its index.
int sync_many(const int* fds, size_t count, size_t* failed);
int size(int fd, uint64_t* bytes);
int facts(int fd, FileFacts* facts);
int truncate(int fd, uint64_t length);

// Gives the file `fd` the permission bits of `model_fd`, and its owner and
// group where the process may.
Status copy_identity(int model_fd, const std::string& model_path, int fd, const std::string& path);

// == The run lock's calls under DirectoryLock: a handle (on POSIX the
// directory's descriptor, on Windows a named mutex) taken at once or
// waited for.

// Opens the handle of the lock on the directory `path`, not yet taken.
Status lock_open(const std::string& path, intptr_t* handle);
// Takes the lock (`shared`: beside other shared holders, where the system
// has such a mode) unless another holder excludes it; `*taken` says which.
Status lock_try(intptr_t handle, const std::string& path, bool shared, bool* taken);
// Takes the lock, waiting as long as it takes.
Status lock_wait(intptr_t handle, const std::string& path, bool shared);
// Lets go of the lock when `taken` and closes the handle.
void lock_close(intptr_t handle, bool taken);
// Makes the locked directory's entries durable through the handle.
Status lock_sync(intptr_t handle, const std::string& path);

// The lock's turnstile keeps a run that waits ahead of the readers that come
// after it: the run holds it from before it starts to wait until it has the
// lock, and every reader passes it before it asks for the lock. On POSIX it
// is a read lock (fcntl, of the open file description) on the directory's
// descriptor, which a reader tests for; on Windows a second named mutex.
// Holds the turnstile of the lock `handle` on `path`; `*turnstile` is what
// turnstile_release takes, or -1 where it cannot be had (the run then waits
// without it: readers may go first, nothing worse).
void turnstile_hold(intptr_t handle, const std::string& path, intptr_t* turnstile);
void turnstile_release(intptr_t handle, intptr_t turnstile);
// Returns once no run holds the turnstile; calls `waiting` first when one
// does. A turnstile that cannot be looked at is passed.
void turnstile_pass(intptr_t handle, const std::string& path, const std::function<void()>& waiting);
// Makes everything written on the locked directory's file system durable in
// one call; NotSupported where the system has none.
Status lock_sync_file_system(intptr_t handle, const std::string& path);

}  // namespace orbnote::platform::sys

#endif  // ORBNOTE_PLATFORM_SYSTEM_CALLS_H_
