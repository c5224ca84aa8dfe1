// The names of every file a run touches, built here and nowhere else. The
// board's files live in one directory (the current directory of a real run).
#ifndef ORBNOTE_COMMON_BOARD_FILES_H_
#define ORBNOTE_COMMON_BOARD_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace orbnote {

inline constexpr std::string_view kDatabaseName = "SATEL.DAT";
inline constexpr std::string_view kNewDatabaseName = "SATEL.$$$";
inline constexpr std::string_view kBackupName = "SATEL.BAK";
// The copy of the previous database while it is written, where the system
// refuses SATEL.BAK as a second name of SATEL.DAT.
inline constexpr std::string_view kBackupCopyName = "SATEL.BK$";

// Where a run notes the document it is appending a block to, so that the run
// after a stopped one can cut an unfinished block away.
inline constexpr std::string_view kJournalName = "ORBNOTE.JNL";

// Object numbers have five digits: every number a bulletin can give is below
// this bound (0 to 99999; 0 is no valid object).
inline constexpr int32_t kObjectNumberLimit = 100000;

// "13001.SAT" for object 13001: the number in decimal, no leading zeros.
std::string document_file_name(int32_t object_number);

// The board's directory. An empty root means the current directory, where
// a path is the bare file name.
class BoardDir {
 public:
  BoardDir() = default;
  explicit BoardDir(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  // The path of the board file `name`.
  std::string path(std::string_view name) const;
  // The directory itself, as a path that can be opened ("." when empty).
  std::string self() const { return root_.empty() ? std::string(".") : root_; }

 private:
  std::string root_;
};

}  // namespace orbnote

#endif  // ORBNOTE_COMMON_BOARD_FILES_H_
