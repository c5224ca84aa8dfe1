#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote::testing {
namespace {

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

int elapsed_ms(const timespec& start) {
  const timespec t = now();
  return static_cast<int>((t.tv_sec - start.tv_sec) * 1000 + (t.tv_nsec - start.tv_nsec) / 1000000);
}

[[noreturn]] void child_fail(const char* what) {
  std::fprintf(stderr, "test child: %s: %s\n", what, std::strerror(errno));
  _exit(127);
}

// strace's command line; `expressions` holds one or more -e expressions
// separated by ';'.
std::vector<std::string> strace_prefix(const std::string& expressions, const std::string& log) {
  std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", log};
  size_t start = 0;
  for (;;) {
    size_t end = expressions.find(';', start);
    argv.push_back("-e");
    argv.push_back(expressions.substr(start, end - start));
    if (end == std::string::npos) return argv;
    start = end + 1;
  }
}

// Opens `path` on descriptor `fd` in the child.
void child_open_on(const char* path, int flags, int fd) {
  int opened = open(path, flags);
  if (opened < 0 || dup2(opened, fd) < 0) child_fail(path);
  if (opened != fd) close(opened);
}

ChildResult spawn(std::vector<std::string> argv, const std::string& directory,
                  const ChildOptions& options, bool traced) {
  using Output = ChildOptions::Output;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  if (options.out == Output::kClosedPipe) {
    // No reader from the start: the child's first write fails.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.out == Output::kCaptured || options.out == Output::kClosedPipe) {
      if (dup2(out_pipe[1], 1) < 0) child_fail("dup2");
    } else if (options.out == Output::kFull) {
      child_open_on("/dev/full", O_WRONLY, 1);
    }
    if (dup2(err_pipe[1], 2) < 0) child_fail("dup2");
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (options.close_stdin) {
      close(0);
    } else {
      child_open_on("/dev/null", O_RDONLY, 0);
    }
    if (options.out == Output::kClosed) close(1);
    if (chdir(directory.c_str()) != 0) child_fail("chdir");
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) child_fail("setrlimit");
    }
    if (options.group >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.group)) != 0)) {
      child_fail("setgid");
    }
    if (options.user >= 0 && setuid(static_cast<uid_t>(options.user)) != 0) child_fail("setuid");
    // LeakSanitizer cannot work under a tracer.
    if (traced) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    // The last: stderr closed leaves the child no way to report a failure.
    if (options.close_stderr) close(2);
    execvp(raw[0], raw.data());
    child_fail("exec");
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = out_pipe[0] >= 0 ? 2 : 1;
  const timespec start = now();
  while (open_count > 0) {
    int wait_ms = -1;
    if (options.timeout_seconds > 0) {
      wait_ms = options.timeout_seconds * 1000 - elapsed_ms(start);
      if (wait_ms <= 0) {
        // Killed; the descriptors close with it.
        if (!result.timed_out) kill(pid, SIGKILL);
        result.timed_out = true;
        wait_ms = -1;
      }
    }
    int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const ChildOptions& options) {
  std::vector<std::string> argv;
  const bool traced = !options.strace_expression.empty();
  if (traced) argv = strace_prefix(options.strace_expression, "/dev/null");
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult result = spawn(argv, directory, options, traced);
  if (traced && result.signal == 0 && result.exit_status > 128) {
    // strace reports a child killed by a signal as its own exit status
    // 128 + signal.
    result.signal = result.exit_status - 128;
    result.exit_status = -1;
  }
  return result;
}

std::vector<std::string> trace_syscalls(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& directory, const std::string& trace_set,
                                        const std::string& inject) {
  char log_template[] = "/tmp/orbnote-strace-XXXXXX";
  int fd = mkstemp(log_template);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  std::vector<std::string> argv =
      strace_prefix("trace=" + trace_set + (inject.empty() ? "" : ";" + inject), log_template);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  spawn(argv, directory, ChildOptions(), true);
  std::string log = read_file(log_template);
  unlink(log_template);
  std::vector<std::string> calls;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    // Lines are "name(args) = result", or with -f "pid name(...)".
    size_t begin = line.find_first_not_of("0123456789 ");
    size_t paren = line.find('(', begin);
    if (begin == std::string::npos || paren == std::string::npos) continue;
    if (line.compare(begin, 4, "+++ ") == 0 || line.compare(begin, 4, "--- ") == 0) continue;
    calls.push_back(line.substr(begin));
  }
  return calls;
}

std::string syscall_name(const std::string& line) { return line.substr(0, line.find('(')); }

}  // namespace orbnote::testing
