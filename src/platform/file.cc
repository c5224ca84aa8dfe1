// The parts of the file layer that are the same on every system.
#include "platform/file.h"

#include <memory>

namespace orbnote::platform {

File File::discarding(std::string path, File source) {
  File file(source.fd_, std::move(path));
  source.fd_ = -1;
  file.discarding_ = true;
  return file;
}

File File::discarding(std::string path) { return discarding(std::move(path), File()); }

// == The database files: regular files only, and names the run owns.

Status copy_file(const std::string& from, const std::string& to) {
  File source;
  ORBNOTE_RETURN_IF_ERROR(File::open_regular(from, &source, nullptr));
  File copy;
  ORBNOTE_RETURN_IF_ERROR(File::create_new(to, &copy));
  constexpr size_t kPiece = 128 * 1024;
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (;;) {
    size_t got = 0;
    ORBNOTE_RETURN_IF_ERROR(source.read(buffer.get(), kPiece, &got));
    if (got == 0) break;
    ORBNOTE_RETURN_IF_ERROR(copy.write(buffer.get(), got));
  }
  ORBNOTE_RETURN_IF_ERROR(copy.copy_identity_from(source));
  ORBNOTE_RETURN_IF_ERROR(copy.sync());
  ORBNOTE_RETURN_IF_ERROR(copy.close());
  return source.close();
}

}  // namespace orbnote::platform
