// The parts of the file layer that are the same on every system.
#include "platform/file.h"

namespace orbnote::platform {

File File::discarding(std::string path, File source) {
  File file(source.fd_, std::move(path));
  source.fd_ = -1;
  file.discarding_ = true;
  return file;
}

File File::discarding(std::string path) { return discarding(std::move(path), File()); }

}  // namespace orbnote::platform
