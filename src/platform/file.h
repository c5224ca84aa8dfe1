// File operations, the only place that knows the operating system's calls.
// Every file is opened in binary mode: the DOS text conventions are the
// program's own code, so no byte is ever translated here.
#ifndef ORBNOTE_PLATFORM_FILE_H_
#define ORBNOTE_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/status.h"

namespace orbnote::platform {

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
  // Opens for reading and appending: every write goes to the end. Creates an
  // empty file if there is none; never truncates.
  static Status open_append(const std::string& path, File* file);
  // Creates an empty file for reading and writing, truncating any existing one.
  static Status create(const std::string& path, File* file);

  // A file whose writes go nowhere: they succeed and are only counted. Reads
  // come from `source` (the file as it is) when that is open, else find the
  // end at once. What a read-only board hands out for writing.
  static File discarding(std::string path, File source);
  static File discarding(std::string path);

  bool is_open() const { return fd_ >= 0 || discarding_; }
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

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Status write_fd(const char* data, size_t size);
  Status sync_fd();

  int fd_ = -1;
  std::string path_;
  bool discarding_ = false;
  uint64_t discarded_bytes_ = 0;
};

// Whether File::open_append, or File::create, would open `path`, found
// without opening anything for writing: Ok, or the failure the open would
// report (a directory, no permission to write the file or, for a new file,
// its directory). What a read-only board asks before it hands out a file.
Status probe_open_append(const std::string& path);
Status probe_create(const std::string& path);

// Deletes a file. NotFound when there is none.
Status remove_file(const std::string& path);
// Gives the file `from` the second name `to`, which must not exist.
// NotSupported when the file system has no hard links.
Status link_file(const std::string& from, const std::string& to);
// Renames `from` to `to`, replacing `to` atomically if it exists.
Status replace_file(const std::string& from, const std::string& to);
// Renames `from` to `to`, which must not exist.
Status rename_file(const std::string& from, const std::string& to);
// Makes the directory's entries (creations, renames) durable.
Status sync_directory(const std::string& path);

}  // namespace orbnote::platform

#endif  // ORBNOTE_PLATFORM_FILE_H_
