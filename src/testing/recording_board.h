// Test support: a board that lists, in order, the calls by which a run makes
// its files durable and changes names for good, so that a test can check
// their order (every block synced before the record that says so, the
// journal deleted last); and a board without a sync of a whole file system,
// as on Windows, where the run syncs each file instead.
#ifndef ORBNOTE_TESTING_RECORDING_BOARD_H_
#define ORBNOTE_TESTING_RECORDING_BOARD_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "platform/board.h"

namespace orbnote::testing {

class RecordingBoard : public platform::BoardWrapper {
 public:
  // When `whole_file_system` is false, sync_file_system is NotSupported
  // (and not listed).
  explicit RecordingBoard(platform::Board* target, bool whole_file_system = true)
      : BoardWrapper(target), whole_file_system_(whole_file_system) {}

  // The calls so far, one line each: "sync 13001.SAT" (a document or the
  // journal, by name), "sync together 13001.SAT 21002.SAT" (documents
  // synced in one call), "sync the file system", "sync the directory",
  // "replace SATEL.$$$ SATEL.DAT", "delete journal".
  std::vector<std::string> calls;
  // When not Ok, what every open_repair returns, without opening anything.
  Status open_repair_failure = Status::Ok();

  Status sync_file_system() override;
  Status sync_document(std::string_view name, platform::File* file) override;
  Status sync_documents(std::vector<platform::BoardFile>& files) override;
  Status sync() override;
  Status replace(std::string_view from, std::string_view to) override;
  Status remove_journal() override;
  Status open_repair(std::string_view name, platform::File* file, bool* symbolic_link) override;

 private:
  bool whole_file_system_;
};

// Whether the board's file system has a sync of its own (not on Windows);
// a case that needs one says so when it is not run. Takes and lets go the
// board's run lock.
bool has_file_system_sync(platform::SystemBoard& system);

}  // namespace orbnote::testing

#endif  // ORBNOTE_TESTING_RECORDING_BOARD_H_
