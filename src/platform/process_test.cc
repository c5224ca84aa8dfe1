#include "platform/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orbnote::platform {
namespace {

#ifndef _WIN32
// Runs `body` in a child process and returns its wait status; `*marked`
// says whether the child wrote a byte to the descriptor `body` is given.
// The child leads a process group of its own; one still there after 30
// seconds is killed with its group.
template <typename Body>
int in_child(Body body, bool* marked) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(pipe_fds[0]);
    body(pipe_fds[1]);
    ::_exit(0);
  }
  ::setpgid(pid, pid);
  ::close(pipe_fds[1]);
  char byte = 0;
  pollfd ready{pipe_fds[0], POLLIN, 0};
  *marked = ::poll(&ready, 1, 30000) == 1 && ::read(pipe_fds[0], &byte, 1) == 1;
  ::close(pipe_fds[0]);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 3000 && ended == 0; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0) ::usleep(10000);
  }
  ::kill(-pid, SIGKILL);
  if (ended == 0) ::waitpid(pid, &status, 0);
  return status;
}
#endif

// A stop request during a hold waits for the outermost release and then
// ends the process as the request says; one the process ignores stays
// ignored, held or not.
TEST(StopRequestsTest, HeldUntilTheLastReleaseAndIgnoredStaysIgnored) {
#ifdef _WIN32
  GTEST_SKIP() << "signals are POSIX; the console handler is covered by the Windows runs";
#else
  bool marked = false;
  int status = in_child(
      [](int marker) {
        hold_stop_requests();
        hold_stop_requests();
        ::raise(SIGTERM);
        release_stop_requests();  // still held: the inner release
        if (!stop_request_waiting()) ::_exit(3);
        (void)::write(marker, "x", 1);
        release_stop_requests();
        ::_exit(4);  // never reached: SIGTERM ends the process
      },
      &marked);
  EXPECT_TRUE(marked);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);

  // Outside a hold, a request takes its effect at once.
  status = in_child(
      [](int) {
        hold_stop_requests();
        release_stop_requests();
        ::raise(SIGINT);
        ::_exit(4);
      },
      &marked);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);

  status = in_child(
      [](int marker) {
        ::signal(SIGHUP, SIG_IGN);
        hold_stop_requests();
        ::raise(SIGHUP);
        if (stop_request_waiting()) ::_exit(3);
        release_stop_requests();
        ::raise(SIGHUP);
        (void)::write(marker, "x", 1);
      },
      &marked);
  EXPECT_TRUE(marked);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace orbnote::platform
