#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote::testing {
namespace {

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

ChildResult spawn(std::vector<std::string> argv, const std::string& directory,
                  int64_t file_size_limit, bool traced) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0) child_fail("stdin");
    if (dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) child_fail("dup2");
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (chdir(directory.c_str()) != 0) child_fail("chdir");
    if (file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) child_fail("setrlimit");
    }
    // LeakSanitizer cannot work under a tracer.
    if (traced) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    child_fail("exec");
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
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
  ChildResult result = spawn(argv, directory, options.file_size_limit, traced);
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
                                        const std::string& directory,
                                        const std::string& trace_set) {
  char log_template[] = "/tmp/orbnote-strace-XXXXXX";
  int fd = mkstemp(log_template);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  std::vector<std::string> argv = strace_prefix("trace=" + trace_set, log_template);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  spawn(argv, directory, -1, true);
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
