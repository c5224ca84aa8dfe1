#include "testing/recording_board.h"

#include <gtest/gtest.h>

#include <iostream>

namespace orbnote::testing {

Status RecordingBoard::sync_file_system() {
  if (!whole_file_system_) return Status::NotSupported("no sync of a whole file system here");
  calls.push_back("sync the file system");
  return BoardWrapper::sync_file_system();
}

Status RecordingBoard::sync_document(std::string_view name, platform::File* file) {
  calls.push_back("sync " + std::string(name));
  return BoardWrapper::sync_document(name, file);
}

Status RecordingBoard::sync_documents(std::vector<platform::BoardFile>& files) {
  std::string line = "sync together";
  for (const platform::BoardFile& each : files) line += " " + each.name;
  calls.push_back(line);
  return BoardWrapper::sync_documents(files);
}

Status RecordingBoard::sync() {
  calls.push_back("sync the directory");
  return BoardWrapper::sync();
}

Status RecordingBoard::replace(std::string_view from, std::string_view to) {
  calls.push_back("replace " + std::string(from) + " " + std::string(to));
  return BoardWrapper::replace(from, to);
}

Status RecordingBoard::remove_journal() {
  calls.push_back("delete journal");
  return BoardWrapper::remove_journal();
}

Status RecordingBoard::open_repair(std::string_view name, platform::File* file,
                                   bool* symbolic_link) {
  if (!open_repair_failure.ok()) return open_repair_failure;
  return BoardWrapper::open_repair(name, file, symbolic_link);
}

bool has_file_system_sync(platform::SystemBoard& system) {
  EXPECT_TRUE(system.lock([] {}).ok());
  const bool none = system.sync_file_system().is_not_supported();
  system.unlock();
  if (none) std::cout << "no sync of a whole file system here: its case is not run\n";
  return !none;
}

}  // namespace orbnote::testing
