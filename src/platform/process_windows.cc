#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process.h"

namespace orbnote::platform {

Status prepare_process() {
  // A program started without a standard handle has no system handle behind
  // that descriptor; it gets the null device. Windows has no SIGPIPE: a
  // console write to a closed pipe already fails with an error.
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) >= 0) continue;
    const int null_fd = _open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (null_fd < 0) {
      return Status::IoError(std::string("cannot open NUL: ") + std::strerror(errno));
    }
    const bool moved = null_fd == fd || _dup2(null_fd, fd) == 0;
    const int error = errno;
    if (null_fd != fd) _close(null_fd);
    if (!moved) return Status::IoError(std::string("cannot open NUL: ") + std::strerror(error));
  }
  return Status::Ok();
}

}  // namespace orbnote::platform
