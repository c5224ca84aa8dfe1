#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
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

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler shares with the run: whether a hold is on, and the first
// stop request that came during it (0 for none).
volatile sig_atomic_t holding = 0;
volatile sig_atomic_t waiting_signal = 0;
int hold_depth = 0;
bool handlers_installed = false;

// Gives `signal` its default action and sends it to this process: in a
// handler, it is delivered as the handler returns; elsewhere at once.
void take_default_action(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

extern "C" void on_stop_request(int signal) {
  if (holding) {
    if (waiting_signal == 0) waiting_signal = signal;
    return;
  }
  take_default_action(signal);
}

// Once a run: a stop request is handled only where it has its default
// action; one the process was started to ignore (nohup) stays ignored.
void install_handlers() {
  handlers_installed = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_request;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  // No SA_RESTART: a read that waits on its source (a FIFO, a slow file)
  // returns at a request, so that a request waiting for a block is acted
  // on at once (the file layer's read gives up only then).
  action.sa_flags = 0;
  for (int signal : kStopSignals) {
    struct sigaction before;
    if (::sigaction(signal, &action, &before) == 0 && before.sa_handler != SIG_DFL) {
      ::sigaction(signal, &before, nullptr);
    }
  }
}

}  // namespace

// No system call per hold: the handler notes a request and the release
// acts on it.
void hold_stop_requests() {
  if (hold_depth++ > 0) return;
  if (!handlers_installed) install_handlers();
  holding = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool stop_request_waiting() { return hold_depth > 0 && waiting_signal != 0; }

void drop_stop_requests() {
  if (hold_depth > 0) waiting_signal = 0;
}

void release_stop_requests() {
  if (hold_depth == 0 || --hold_depth > 0) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  holding = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A request that comes from here on is acted on by the handler itself.
  const int signal = waiting_signal;
  if (signal != 0) take_default_action(signal);
}

}  // namespace orbnote::platform
