/*
 * Turns object numbers into document names and joins board file names to the root directory.
 */
#include "common/board_files.h"

namespace orbnote {

std::string document_file_name(int32_t object_number) {
  std::string name = std::to_string(object_number);
  name += ".SAT";
  return name;
}

std::string BoardDir::path(std::string_view name) const {
  if (root_.empty()) return std::string(name);
  std::string path = root_;
  // A root of "/" or "board/" gets no second slash.
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace orbnote
