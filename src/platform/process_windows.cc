#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process.h"

namespace orbnote::platform {

Status prepare_process() {
  // A program started without a standard handle (a service, a scheduler
  // that gives none) has nothing behind that descriptor; it gets the null
  // device. The system's own record is asked, not the C runtime's, which
  // treats a question about a closed descriptor as a fault. Windows has no
  // SIGPIPE: a console write to a closed pipe already fails with an error.
  const DWORD kHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    const HANDLE handle = GetStdHandle(kHandles[fd]);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      SetLastError(NO_ERROR);
      if (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR) continue;
    }
    const int null_fd = _open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (null_fd < 0) {
      return Status::IoError(std::string("cannot open NUL: ") + std::strerror(errno));
    }
    const bool moved = null_fd == fd || _dup2(null_fd, fd) == 0;
    const int error = errno;
    if (null_fd != fd) _close(null_fd);
    if (!moved) return Status::IoError(std::string("cannot open NUL: ") + std::strerror(error));
    SetStdHandle(kHandles[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  }
  return Status::Ok();
}

}  // namespace orbnote::platform
