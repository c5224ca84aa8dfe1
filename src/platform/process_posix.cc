#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process.h"

namespace orbnote::platform {

Status prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is `fd`: those below it are open by now.
    int null_fd;
    do {
      null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    } while (null_fd < 0 && errno == EINTR);
    if (null_fd < 0) {
      return Status::IoError(std::string("cannot open /dev/null: ") + std::strerror(errno));
    }
    if (null_fd != fd) {
      const bool moved = ::dup2(null_fd, fd) == fd;
      const int error = errno;
      ::close(null_fd);
      if (!moved) {
        return Status::IoError(std::string("cannot open /dev/null: ") + std::strerror(error));
      }
    }
  }
  // A closed pipe on the console: write() then fails with EPIPE, which the
  // run reports after its file work, instead of being killed mid-update.
  ::signal(SIGPIPE, SIG_IGN);
  return Status::Ok();
}

namespace {

int hold_depth = 0;
sigset_t mask_before_hold;

}  // namespace

void hold_stop_requests() {
  if (hold_depth++ > 0) return;
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, signal);
  ::sigprocmask(SIG_BLOCK, &stops, &mask_before_hold);
}

bool stop_request_waiting() {
  sigset_t pending;
  if (hold_depth == 0 || ::sigpending(&pending) != 0) return false;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

void release_stop_requests() {
  if (hold_depth == 0 || --hold_depth > 0) return;
  // A request that came meanwhile is delivered here, with its own action.
  ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

}  // namespace orbnote::platform
