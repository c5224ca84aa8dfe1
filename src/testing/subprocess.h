// Test support: runs the built orbnote binary as a child process in a given
// directory and captures its exit status, standard output and standard error.
//
// Every child is the leader of a process group of its own, and whatever it
// starts (strace's tracee, an emulator's program, a shell's commands) dies
// with it: a timeout, a child never waited for and a child's end all kill
// the whole group with SIGKILL, so no process outlives the test that
// started it (one that leaves the group on purpose, with setsid, excepted).
#ifndef ORBNOTE_TESTING_SUBPROCESS_H_
#define ORBNOTE_TESTING_SUBPROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orbnote::testing {

struct ChildOptions {
  // When set, the child may not write files beyond this many bytes; SIGXFSZ
  // is ignored so that such writes fail with EFBIG instead of killing it.
  int64_t file_size_limit = -1;
  // When not empty, the child runs under strace with these -e expressions,
  // separated by ';', for example "inject=link:error=EPERM;inject=rename:error=EIO".
  std::string strace_expression;
  // Where strace writes the calls it traces.
  std::string strace_log = "/dev/null";
  // A child still running after this many seconds is killed with SIGKILL,
  // its process group with it, and its result says so; 0 waits for ever.
  int timeout_seconds = 60;

  // What the child's standard output is: captured through a pipe, closed,
  // /dev/full (every write fails with ENOSPC), or a pipe whose reader is
  // gone before the child starts (every write fails with EPIPE).
  enum class Output { kCaptured, kClosed, kFull, kClosedPipe };
  Output out = Output::kCaptured;
  bool close_stdin = false;     // else /dev/null
  bool ignore_sigpipe = false;  // the child starts with SIGPIPE ignored
  bool close_stderr = false;    // else captured
  // When at least 0, the child runs as this user and group (the caller must
  // be root), with no supplementary groups.
  int64_t user = -1;
  int64_t group = -1;
  // Variables set in the child's environment, "NAME=value" each.
  std::vector<std::string> environment;
};

struct ChildResult {
  int exit_status = -1;    // -1 when killed by a signal
  int signal = 0;          // the signal that killed it, or 0
  bool timed_out = false;  // killed for outliving its timeout
  std::string out;
  std::string err;
};

// A child that runs while the test goes on: several can run at once. Its
// output is collected while the test waits for it; a child never waited for
// is killed with its process group and reaped when the object goes.
class RunningChild {
 public:
  RunningChild() = default;
  ~RunningChild();
  RunningChild(RunningChild&& other) noexcept;
  RunningChild& operator=(RunningChild&& other) noexcept;
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  pid_t pid() const { return pid_; }
  // Collects output until the child's standard error holds `text`, the
  // child closes it, or `seconds` pass; true when the text is there.
  bool wait_for_err(const std::string& text, int seconds);
  // The bytes the child wrote to its captured standard output that nobody
  // has read yet (the pipe's content): a child that nobody reads stops once
  // the pipe is full.
  size_t unread_output() const;
  // Sends `signal` to the child alone (still running or not yet reaped),
  // as an operator's kill would.
  void kill(int signal);

 private:
  // Kills and reaps a child still there; closes the pipes.
  void discard();

  friend RunningChild start_child(const std::string&, const std::vector<std::string>&,
                                  const std::string&, const ChildOptions&);
  friend std::vector<ChildResult> wait_children(std::vector<RunningChild>& children);

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};    // standard output, standard error
  int64_t deadline_ms_ = 0;  // 0: none
  bool traced_ = false;
  std::string command_;  // the command line, as a failure shows it
  ChildResult result_;
};

// The emulator that runs the programs built here, word by word (a cross
// build's qemu and its -L sysroot), or nothing when they run natively.
// start_child starts every program through it; under strace, the traced
// calls are those the emulator makes on the program's behalf.
const std::vector<std::string>& emulator_command();

// Why a test that stops a run at its Nth call of a kind (strace's fault
// injection) is skipped under an emulator: strace counts the emulator's
// own calls among the program's, and their number varies from run to run.
inline constexpr char kCountedCallsUnderEmulator[] =
    "under an emulator strace counts the emulator's own calls among the program's, in "
    "numbers that vary from run to run: a run cannot be stopped at its Nth call";

// Starts `program` with `args` in `directory`, standard input on /dev/null
// unless the options say otherwise.
RunningChild start_child(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory, const ChildOptions& options = {});
// Waits for every child to end, collecting all of their output at once (so
// no child waits on a full pipe), and returns their results in order.
std::vector<ChildResult> wait_children(std::vector<RunningChild>& children);

// Runs `program` with `args` in `directory`, as start_child does, and waits
// for it.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const ChildOptions& options = {});

// The system calls of `trace_set` that `program` makes, in order, one line
// per call as strace prints it ("rename(\"SATEL.$$$\", \"SATEL.DAT\") = 0").
// `inject`, when not empty, adds strace -e expressions as ChildOptions has them;
// `environment` is the child's, as ChildOptions has it.
std::vector<std::string> trace_syscalls(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& directory, const std::string& trace_set,
                                        const std::string& inject = "",
                                        const std::vector<std::string>& environment = {});
// The name of the call on such a line ("rename").
std::string syscall_name(const std::string& line);

}  // namespace orbnote::testing

#endif  // ORBNOTE_TESTING_SUBPROCESS_H_
