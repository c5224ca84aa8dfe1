#include "common/board_files.h"

#include <cstring>

namespace orbnote {

std::string document_file_name(int32_t object_number) {
  // The digits from the last, then the number as std::to_string() writes
  // it: a run names a document several times for every block.
  char text[16];
  char* const end = text + sizeof text;
  char* at = end - 4;
  std::memcpy(at, ".SAT", 4);
  uint32_t rest = object_number < 0 ? 0U - static_cast<uint32_t>(object_number)
                                    : static_cast<uint32_t>(object_number);
  do {
    *--at = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (object_number < 0) *--at = '-';
  return std::string(at, end);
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
