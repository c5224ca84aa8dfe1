#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "testing/child_report.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote::testing {
namespace {

// For use after fork only. _exit skips the exit handlers and buffered output copied from the
// parent, which would otherwise run or be printed a second time. The message goes to the captured
// standard error once that is in place.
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
    // For the last expression end is npos, and substr cuts the oversized length at the end of the
    // string. "a;b" thus gives -e a -e b.
    argv.push_back(expressions.substr(start, end - start));
    if (end == std::string::npos) return argv;
    start = end + 1;
  }
}

int64_t now_ms() {
  // The monotonic clock, so that setting the system time cannot shorten or stretch a deadline.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Opens `path` on descriptor `fd` in the child.
void child_open_on(const char* path, int flags, int fd) {
  int opened = open(path, flags);
  if (opened < 0 || dup2(opened, fd) < 0) child_fail(path);
  // open may return fd itself when that number was free; closing it then would undo the work.
  if (opened != fd) close(opened);
}

pid_t spawn(std::vector<std::string> argv, const std::string& directory,
            const ChildOptions& options, bool traced, int fds[2]) {
  using Output = ChildOptions::Output;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.out == Output::kClosedPipe) {
    // No reader from the start: the child's first write fails.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own, so that whatever the child starts (strace's
    // tracee, the emulator's program, a shell's commands) dies with it.
    if (setpgid(0, 0) != 0) child_fail("setpgid");
    if (options.close_stdin) {
      close(0);
    } else {
      child_open_on("/dev/null", O_RDONLY, 0);
    }
    if (options.out == Output::kCaptured || options.out == Output::kClosedPipe) {
      if (dup2(out_pipe[1], 1) < 0) child_fail("dup2");
    } else if (options.out == Output::kFull) {
      child_open_on("/dev/full", O_WRONLY, 1);
    } else {
      close(1);
    }
    if (dup2(err_pipe[1], 2) < 0) child_fail("dup2");
    if (chdir(directory.c_str()) != 0) child_fail("chdir");
    if (options.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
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
    for (const std::string& variable : options.environment) {
      putenv(const_cast<char*>(variable.c_str()));
    }
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    // The last: stderr closed leaves the child no way to report a failure.
    if (options.close_stderr) close(2);
    execvp(raw[0], raw.data());
    child_fail("exec");
  }
  // Also here, so that the group exists before the parent can kill it,
  // whichever of the two runs first (EACCES: the child has already exec'd,
  // having made it itself; ESRCH: it has already ended).
  if (setpgid(pid, pid) != 0 && errno != EACCES && errno != ESRCH) {
    throw std::runtime_error("setpgid failed");
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  fds[0] = out_pipe[0];
  fds[1] = err_pipe[0];
  return pid;
}

// Kills the child's whole process group: the child is its leader, so the
// group's id is the child's pid.
void kill_group(pid_t pid) { ::kill(-pid, SIGKILL); }

// Waits for the child, then kills what is left of its group: a process the
// child started and left behind never outlives the test. The group's id is
// not reused while a member is alive, so the kill reaches no stranger.
ChildResult reap(pid_t pid, ChildResult result, bool traced) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  kill_group(pid);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (traced && result.signal == 0 && result.exit_status > 128) {
    // strace reports a child killed by a signal as its own exit status
    // 128 + signal.
    result.signal = result.exit_status - 128;
    result.exit_status = -1;
  }
  return result;
}

}  // namespace

RunningChild::~RunningChild() { discard(); }

void RunningChild::discard() {
  for (int& fd : fds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (pid_ > 0) {
    kill_group(pid_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    kill_group(pid_);
    pid_ = -1;
  }
}

RunningChild& RunningChild::operator=(RunningChild&& other) noexcept {
  if (this != &other) {
    discard();
    pid_ = other.pid_;
    fds_[0] = other.fds_[0];
    fds_[1] = other.fds_[1];
    deadline_ms_ = other.deadline_ms_;
    traced_ = other.traced_;
    command_ = std::move(other.command_);
    result_ = std::move(other.result_);
    other.pid_ = -1;
    other.fds_[0] = other.fds_[1] = -1;
  }
  return *this;
}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(other.pid_),
      deadline_ms_(other.deadline_ms_),
      traced_(other.traced_),
      command_(std::move(other.command_)),
      result_(std::move(other.result_)) {
  fds_[0] = other.fds_[0];
  fds_[1] = other.fds_[1];
  other.pid_ = -1;
  other.fds_[0] = other.fds_[1] = -1;
}

size_t RunningChild::unread_output() const {
  int bytes = 0;
  if (fds_[0] < 0 || ioctl(fds_[0], FIONREAD, &bytes) != 0) return 0;
  return static_cast<size_t>(bytes);
}

void RunningChild::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

bool RunningChild::wait_for_err(const std::string& text, int seconds) {
  const int64_t until = now_ms() + int64_t{seconds} * 1000;
  // Searches all the text collected so far, so a match may span two reads, and text that arrived
  // just before the stream closed still counts.
  while (result_.err.find(text) == std::string::npos) {
    if (fds_[1] < 0) return false;
    const int64_t left = until - now_ms();
    if (left <= 0) return false;
    pollfd fd{fds_[1], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // go on.
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fds_[1], buffer, sizeof buffer);
    if (n > 0) {
      result_.err.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fds_[1]);
      fds_[1] = -1;
    }
  }
  return true;
}

const std::vector<std::string>& emulator_command() {
  // Split once, on the first call. Runs of spaces give no empty words, and a word cannot itself
  // contain a space.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
    const std::string command = ORBNOTE_EMULATOR;
    size_t start = 0;
    while (start < command.size()) {
      size_t end = command.find(' ', start);
      if (end == std::string::npos) end = command.size();
      if (end > start) split.push_back(command.substr(start, end - start));
      start = end + 1;
    }
    return split;
  }();
  return words;
}

RunningChild start_child(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory, const ChildOptions& options) {
  std::vector<std::string> argv;
  RunningChild child;
  child.traced_ = !options.strace_expression.empty();
  if (child.traced_) argv = strace_prefix(options.strace_expression, options.strace_log);
  argv.insert(argv.end(), emulator_command().begin(), emulator_command().end());
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  for (const std::string& word : argv) {
    child.command_ += (child.command_.empty() ? "" : " ") + word;
  }
  child.command_ += "   (in " + directory + ")";
  child.pid_ = spawn(argv, directory, options, child.traced_, child.fds_);
  if (options.timeout_seconds > 0) {
    child.deadline_ms_ = now_ms() + int64_t{options.timeout_seconds} * 1000;
  }
  return child;
}

std::vector<ChildResult> wait_children(std::vector<RunningChild>& children) {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<RunningChild*, int>> owners;
    int64_t wait_ms = -1;
    const int64_t now = now_ms();
    for (RunningChild& child : children) {
      if (child.deadline_ms_ > 0 && child.pid_ > 0 && (child.fds_[0] >= 0 || child.fds_[1] >= 0)) {
        if (now >= child.deadline_ms_) {
          kill_group(child.pid_);
          child.result_.timed_out = true;
          child.deadline_ms_ = 0;
        } else if (wait_ms < 0 || child.deadline_ms_ - now < wait_ms) {
          wait_ms = child.deadline_ms_ - now;
        }
      }
      for (int i = 0; i < 2; ++i) {
        if (child.fds_[i] < 0) continue;
        fds.push_back({child.fds_[i], POLLIN, 0});
        owners.emplace_back(&child, i);
      }
    }
    if (fds.empty()) break;
    int ready = poll(fds.data(), fds.size(), static_cast<int>(wait_ms));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      RunningChild& child = *owners[k].first;
      const int i = owners[k].second;
      char buffer[4096];
      ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? child.result_.out : child.result_.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(child.fds_[i]);
        child.fds_[i] = -1;
      }
    }
  }
  std::vector<ChildResult> results;
  for (RunningChild& child : children) {
    if (child.pid_ <= 0) {
      results.emplace_back();
      continue;
    }
    results.push_back(reap(child.pid_, std::move(child.result_), child.traced_));
    child.pid_ = -1;
    record_child(child.command_, results.back());
  }
  return results;
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const ChildOptions& options) {
  std::vector<RunningChild> children;
  children.push_back(start_child(program, args, directory, options));
  // The result is moved out before the temporary vector holding it is destroyed.
  return std::move(wait_children(children).front());
}

std::vector<std::string> trace_syscalls(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& directory, const std::string& trace_set,
                                        const std::string& inject,
                                        const std::vector<std::string>& environment) {
  // A writable array, because mkstemp puts the final name into it. The descriptor is closed at
  // once, as strace opens the log by name.
  char log_template[] = "/tmp/orbnote-strace-XXXXXX";
  int fd = mkstemp(log_template);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  ChildOptions options;
  // With "rename" and an injection this gives "trace=rename;inject=...", which strace_prefix
  // splits into two -e options.
  options.strace_expression = "trace=" + trace_set + (inject.empty() ? "" : ";" + inject);
  options.strace_log = log_template;
  options.environment = environment;
  run_child(program, args, directory, options);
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
    // Drops strace's notes on exits and signals, which are no calls.
    if (line.compare(begin, 4, "+++ ") == 0 || line.compare(begin, 4, "--- ") == 0) continue;
    calls.push_back(line.substr(begin));
  }
  return calls;
}

// Without a parenthesis find gives npos and the whole line is returned.
std::string syscall_name(const std::string& line) { return line.substr(0, line.find('(')); }

}  // namespace orbnote::testing
