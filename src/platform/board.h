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

// A board file open for a sync, by its name on the board.
struct BoardFile {
  std::string name;
  File file;
};

class Board {
 public:
  explicit Board(BoardDir dir) : dir_(std::move(dir)) {}
  virtual ~Board() = default;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const BoardDir& dir() const { return dir_; }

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
  // creating it empty if there is none, never through a symbolic link.
  virtual Status open_journal(File* file) = 0;
  // Makes the run's journal anew: deletes whatever has its name, then
  // creates it empty, failing when the name exists again (a file or link
  // planted between); the new file is checked as a regular file with one
  // name.
  virtual Status create_journal(File* file) = 0;
  // Deletes the journal; one that is not there is no failure.
  virtual Status remove_journal() = 0;
  // Makes every file written on the board's file system durable, with the
  // directory's entries, in one call. NotSupported where there is no such
  // call: the caller syncs each file.
  virtual Status sync_file_system() = 0;
  // Makes the document (or journal, or new database) `name`, open as
  // `file`, durable: every sync of a single file the run wrote passes here.
  virtual Status sync_document(std::string_view name, File* file) = 0;
  // Makes the documents `files` durable together (sync_files): the file
  // system commits them at once. Their directory entries are not part of
  // it: sync() makes those durable.
  virtual Status sync_documents(std::vector<BoardFile>& files) = 0;
  // Opens the existing document `name` for a repair: reading and writing in
  // place, never through a symbolic link (File::open_repair).
  virtual Status open_repair(std::string_view name, File* file, bool* symbolic_link) = 0;
  // Whether what this board is asked to do reaches the disk (false for a
  // board that is only looked at: its run says what it would do).
  virtual bool changes_files() const { return true; }
  // The facts of the board directory itself: its identity.
  Status facts(FileFacts* facts) const { return path_facts(dir_.self(), facts); }
  // What the board's file system says of itself.
  virtual Status file_system(FileSystemFacts* facts) const {
    return file_system_facts(dir_.self(), facts);
  }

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
  Status create_journal(File* file) override;
  Status remove_journal() override;
  // Through the run lock's handle, which must be held.
  Status sync_file_system() override;
  Status sync_document(std::string_view name, File* file) override;
  Status sync_documents(std::vector<BoardFile>& files) override;
  Status open_repair(std::string_view name, File* file, bool* symbolic_link) override;

 private:
  DirectoryLock lock_;
};

// A board that is only looked at: files are opened for reading only, and
// every change goes nowhere. Each change is first probed as the system board
// would make it (File::open_append, create_new, remove, replace: a directory
// in the way, no permission to change the directory, a sticky directory, a
// read-only mount), and fails as it would there, so that a run on it stops
// where a real one would; the names the run deleted, created and renamed
// are kept, so that the next change is probed against the board as the run
// would have left it. A file opened for appending reads as it is and
// discards what is written to it; a created file reads empty. The run lock
// is the board's own, taken shared: a run on this board waits for a real
// one and a real one waits for it.
//
// When asked, each change is also listed, in order, as "delete SATEL.BAK",
// "link SATEL.DAT SATEL.BAK", "identity SATEL.DAT SATEL.$$$" (the mode and
// owner given) and so on; a new document is listed ("create 13001.SAT")
// each time it is opened.
class ReadOnlyBoard final : public Board {
 public:
  explicit ReadOnlyBoard(BoardDir dir, bool list_changes = true)
      : Board(std::move(dir)), list_changes_(list_changes) {}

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
  Status lock(const std::function<void()>& waiting) override;
  void unlock() override { lock_.release(); }
  // The journal is the run's scratch, not a change of the board: it reads
  // as it is, takes writes nowhere and is not listed; its creation is
  // probed as the system board would make it.
  Status open_journal(File* file) override;
  Status create_journal(File* file) override;
  Status remove_journal() override { return Status::Ok(); }
  Status sync_file_system() override { return Status::Ok(); }
  Status sync_document(std::string_view, File*) override { return Status::Ok(); }
  Status sync_documents(std::vector<BoardFile>&) override { return Status::Ok(); }
  // Opened as the system board would (no link, a regular file the user may
  // write), for reading; its cut goes nowhere.
  Status open_repair(std::string_view name, File* file, bool* symbolic_link) override;
  bool changes_files() const override { return false; }

  // The changes the run would have made, in order (none unless listed): a
  // deletion of a name that is not there is none.
  const std::vector<std::string>& changes() const { return changes_; }
  // Whether the last open_append found no file (the run would create it).
  bool created_last() const { return created_last_; }
  // Whether SATEL.$$$ was renamed to SATEL.DAT.
  bool rotated() const { return rotated_; }

 private:
  Status note(std::string change);
  // The board file name of a file this board opened.
  std::string name_of(const File& file) const;
  // Whether the run deleted or renamed away `name` (and did not make it again).
  bool gone(std::string_view name) const;
  void set_present(std::string_view name, bool present);

  bool list_changes_;
  std::vector<std::string> changes_;
  // The database files the run deleted (false) or made (true); a few names.
  std::vector<std::pair<std::string, bool>> present_;
  bool created_last_ = false;
  bool rotated_ = false;
  DirectoryLock lock_;
};

// A board that hands every call to another board, `target`, which must
// outlive it. A board that changes one call (a file system that refuses
// hard links, a failure at one step) derives from it and overrides just
// that call.
class BoardWrapper : public Board {
 public:
  explicit BoardWrapper(Board* target) : Board(target->dir()), target_(target) {}

  Board* target() const { return target_; }

  Status open_append(std::string_view name, File* file) override {
    return target_->open_append(name, file);
  }
  Status remove(std::string_view name) override { return target_->remove(name); }
  Status link(std::string_view from, std::string_view to) override {
    return target_->link(from, to);
  }
  Status replace(std::string_view from, std::string_view to) override {
    return target_->replace(from, to);
  }
  Status sync() override { return target_->sync(); }

  Status create_new(std::string_view name, File* file) override {
    return target_->create_new(name, file);
  }
  Status copy_identity(const File& model, File& file) override {
    return target_->copy_identity(model, file);
  }
  Status copy(std::string_view from, std::string_view to) override {
    return target_->copy(from, to);
  }
  Status truncate(std::string_view name, File* file, uint64_t length) override {
    return target_->truncate(name, file, length);
  }
  Status lock(const std::function<void()>& waiting) override { return target_->lock(waiting); }
  void unlock() override { target_->unlock(); }
  Status open_journal(File* file) override { return target_->open_journal(file); }
  Status create_journal(File* file) override { return target_->create_journal(file); }
  Status remove_journal() override { return target_->remove_journal(); }
  Status sync_file_system() override { return target_->sync_file_system(); }
  Status sync_document(std::string_view name, File* file) override {
    return target_->sync_document(name, file);
  }
  Status sync_documents(std::vector<BoardFile>& files) override {
    return target_->sync_documents(files);
  }
  Status open_repair(std::string_view name, File* file, bool* symbolic_link) override {
    return target_->open_repair(name, file, symbolic_link);
  }
  bool changes_files() const override { return target_->changes_files(); }
  Status file_system(FileSystemFacts* facts) const override { return target_->file_system(facts); }

 private:
  Board* target_;
};

}  // namespace orbnote::platform

#endif  // ORBNOTE_PLATFORM_BOARD_H_
