#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int hold_depth = 0;
sigset_t mask_before_hold;

const sigset_t& stop_signals() {
  static const sigset_t set = [] {
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
    return stops;
  }();
  return set;
}

}  // namespace

void hold_stop_requests() {
  if (hold_depth++ > 0) return;
  ::sigprocmask(SIG_BLOCK, &stop_signals(), &mask_before_hold);
}

bool stop_request_waiting() {
  if (hold_depth == 0) return false;
#ifdef __linux__
  // Asked of the kernel directly, once a block: its set of pending signals
  // has bit n - 1 for signal n.
  uint64_t pending = 0;
  if (::syscall(SYS_rt_sigpending, &pending, sizeof pending) != 0) return false;
  uint64_t stops = 0;
  for (int signal : kStopSignals) stops |= uint64_t{1} << (signal - 1);
  return (pending & stops) != 0;
#else
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int signal : kStopSignals) {
    if (sigismember(&pending, signal) == 1) return true;
  }
  return false;
#endif
}

void release_stop_requests() {
  if (hold_depth == 0 || --hold_depth > 0) return;
  // A request that came meanwhile is delivered here, with its own action.
  ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

}  // namespace orbnote::platform
