// The board's files as a run reaches them: every open, removal and rename of
// a board file goes through a Board, by the file's name on the board. The
// system board does it on the disk; the read-only board reads the files as
// they are and lets every change go nowhere, so what runs on it cannot
// change a byte of the board.
#ifndef ORBNOTE_PLATFORM_BOARD_H_
#define ORBNOTE_PLATFORM_BOARD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/board_files.h"
#include "common/status.h"
#include "platform/file.h"

namespace orbnote::platform {

class Board {
 public:
  explicit Board(BoardDir dir) : dir_(std::move(dir)) {}
  virtual ~Board() = default;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const BoardDir& dir() const { return dir_; }

  // Opens an existing board file for reading. NotFound when there is none.
  Status open_read(std::string_view name, File* file) const {
    return File::open_read(dir_.path(name), file);
  }
  // Opens for reading and appending, creating an empty file if there is none.
  // Only a regular file (or a symbolic link to one) opens: anything else
  // fails with "not a regular file", without waiting on it.
  virtual Status open_append(std::string_view name, File* file) = 0;
  // Deletes a file. NotFound when there is none.
  virtual Status remove(std::string_view name) = 0;
  // Gives the file `from` the second name `to`, which must not exist.
  // NotSupported when the file system has no hard links.
  virtual Status link(std::string_view from, std::string_view to) = 0;
  // Renames `from` to `to`, replacing `to` atomically if it exists.
  virtual Status replace(std::string_view from, std::string_view to) = 0;
  // Makes the directory's entries (creations, renames) durable.
  virtual Status sync() = 0;

  // == The database files: regular files only, and names the run owns.

  // Opens an existing regular board file for reading, never through a
  // symbolic link and without waiting (File::open_regular).
  Status open_regular(std::string_view name, File* file, bool* symbolic_link) const {
    return File::open_regular(dir_.path(name), file, symbolic_link);
  }
  // Creates a new empty file for reading and writing; fails when the name
  // exists in any form.
  virtual Status create_new(std::string_view name, File* file) = 0;
  // Gives `file` (open for writing) the permission bits of `model`, and its
  // owner and group where the process may.
  virtual Status copy_identity(const File& model, File& file) = 0;
  // Copies the regular file `from` into the new file `to`, which must not
  // exist, synced before it returns.
  virtual Status copy(std::string_view from, std::string_view to) = 0;
  // == Whole blocks and one run at a time
  // Cuts the board file `name`, open as `file`, to `length` bytes.
  virtual Status truncate(std::string_view name, File* file, uint64_t length) = 0;
  // Takes the board's run lock, which keeps every other run out of this
  // directory until unlock() or the end of the process. When another run
  // holds it, calls `waiting` once, then waits as long as it takes.
  virtual Status lock(const std::function<void()>& waiting) = 0;
  virtual void unlock() = 0;
  // Opens the run's journal (kJournalName) for reading and writing in place,
  // creating it empty if there is none.
  virtual Status open_journal(File* file) = 0;
  // Deletes the journal; one that is not there is no failure.
  virtual Status remove_journal() = 0;
  // Makes every file written on the board's file system durable, with the
  // directory's entries, in one call. NotSupported where there is no such
  // call: the caller syncs each file.
  virtual Status sync_file_system() = 0;

 private:
  BoardDir dir_;
};

// The board on the disk.
class SystemBoard final : public Board {
 public:
  using Board::Board;

  Status open_append(std::string_view name, File* file) override;
  Status remove(std::string_view name) override;
  Status link(std::string_view from, std::string_view to) override;
  Status replace(std::string_view from, std::string_view to) override;
  // Through the run lock's handle while it is held.
  Status sync() override;

  Status create_new(std::string_view name, File* file) override;
  Status copy_identity(const File& model, File& file) override;
  Status copy(std::string_view from, std::string_view to) override;
  Status truncate(std::string_view name, File* file, uint64_t length) override;
  Status lock(const std::function<void()>& waiting) override;
  void unlock() override;
  Status open_journal(File* file) override;
  Status remove_journal() override;
  // Through the run lock's handle, which must be held.
  Status sync_file_system() override;

 private:
  DirectoryLock lock_;
};

// A board that is only looked at: files are opened for reading only, and
// every change succeeds without touching the disk. A file that could not be
// opened for appending or created (a directory, no permission to write)
// fails as on the system board, so that a run on it stops where a real one
// would. A file opened for
// appending reads as it is and discards what is written to it; a created
// file reads empty. Each change is listed, in order, as "delete SATEL.BAK",
// "link SATEL.DAT SATEL.BAK", "identity SATEL.DAT SATEL.$$$" (the mode and
// owner given) and so on.
class ReadOnlyBoard final : public Board {
 public:
  using Board::Board;

  Status open_append(std::string_view name, File* file) override;
  Status remove(std::string_view name) override;
  Status link(std::string_view from, std::string_view to) override;
  Status replace(std::string_view from, std::string_view to) override;
  Status sync() override;

  Status create_new(std::string_view name, File* file) override;
  Status copy_identity(const File& model, File& file) override;
  Status copy(std::string_view from, std::string_view to) override;
  // Listed as "truncate 13001.SAT 1234"; the file is left as it is.
  Status truncate(std::string_view name, File* file, uint64_t length) override;
  // No other run can change what is only looked at: the lock is a no-op.
  Status lock(const std::function<void()>& waiting) override;
  void unlock() override {}
  // The journal is the run's scratch, not a change of the board: it reads
  // as it is, takes writes nowhere and is not listed.
  Status open_journal(File* file) override;
  Status remove_journal() override { return Status::Ok(); }
  Status sync_file_system() override { return Status::Ok(); }

  // The changes a run asked for, in order.
  const std::vector<std::string>& changes() const { return changes_; }

 private:
  Status note(std::string change);
  // The board file name of a file this board opened.
  std::string name_of(const File& file) const;

  std::vector<std::string> changes_;
};

}  // namespace orbnote::platform

#endif  // ORBNOTE_PLATFORM_BOARD_H_
