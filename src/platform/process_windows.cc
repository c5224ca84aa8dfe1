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

namespace {

// The console's handler runs on a thread of its own: what it shares with
// the run is guarded by one lock.
SRWLOCK hold_lock = SRWLOCK_INIT;
int hold_depth = 0;
DWORD held_event = 0;  // the first request that came during a hold, plus one
bool handler_installed = false;

// The code a console stop ends a process with when no handler takes it.
constexpr UINT kStoppedByConsole = 0xC000013AU;

BOOL WINAPI on_console_event(DWORD event) {
  AcquireSRWLockExclusive(&hold_lock);
  const bool held = hold_depth > 0;
  if (held && held_event == 0) held_event = event + 1;
  ReleaseSRWLockExclusive(&hold_lock);
  if (!held) return FALSE;  // the default: the process ends now
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // A closing console ends the process when this returns: wait, within the
  // few seconds the system gives, for the run to release its hold.
  for (int i = 0; i < 40; ++i) {
    Sleep(100);
    AcquireSRWLockExclusive(&hold_lock);
    const bool still_held = hold_depth > 0;
    ReleaseSRWLockExclusive(&hold_lock);
    if (!still_held) break;
  }
  return FALSE;
}

}  // namespace

void hold_stop_requests() {
  AcquireSRWLockExclusive(&hold_lock);
  const bool install = !handler_installed;
  handler_installed = true;
  ++hold_depth;
  ReleaseSRWLockExclusive(&hold_lock);
  if (install) SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_request_waiting() {
  AcquireSRWLockExclusive(&hold_lock);
  const bool waiting = hold_depth > 0 && held_event != 0;
  ReleaseSRWLockExclusive(&hold_lock);
  return waiting;
}

void drop_stop_requests() {
  AcquireSRWLockExclusive(&hold_lock);
  if (hold_depth > 0) held_event = 0;
  ReleaseSRWLockExclusive(&hold_lock);
}

void release_stop_requests() {
  AcquireSRWLockExclusive(&hold_lock);
  if (hold_depth > 0) --hold_depth;
  const DWORD event = hold_depth == 0 ? held_event : 0;
  ReleaseSRWLockExclusive(&hold_lock);
  // What the request would have done at once, done now that the files are
  // whole: the process ends as a console stop ends it.
  if (event != 0) ExitProcess(kStoppedByConsole);
}

}  // namespace orbnote::platform
