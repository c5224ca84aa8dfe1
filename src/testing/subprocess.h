// Test support: runs the built orbnote binary as a child process in a given
// directory and captures its exit status, standard output and standard error.
#ifndef ORBNOTE_TESTING_SUBPROCESS_H_
#define ORBNOTE_TESTING_SUBPROCESS_H_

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

  // What the child's standard output is: captured through a pipe, closed,
  // /dev/full (every write fails with ENOSPC), or a pipe whose reader is
  // gone before the child starts (every write fails with EPIPE).
  enum class Output { kCaptured, kClosed, kFull, kClosedPipe };
  Output out = Output::kCaptured;
  bool close_stdin = false;   // else /dev/null
  bool close_stderr = false;  // else captured
  // When above 0, the child is killed with SIGKILL after this many seconds.
  int timeout_seconds = 0;
  // When at least 0, the child runs as this user and group (the caller must
  // be root), with no supplementary groups.
  int64_t user = -1;
  int64_t group = -1;
};

struct ChildResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;        // the signal that killed it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `directory`, standard input /dev/null
// unless the options say otherwise.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const ChildOptions& options = {});

// The system calls of `trace_set` that `program` makes, in order, one line
// per call as strace prints it ("rename(\"SATEL.$$$\", \"SATEL.DAT\") = 0").
// `inject`, when not empty, adds strace -e expressions as ChildOptions has them.
std::vector<std::string> trace_syscalls(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& directory, const std::string& trace_set,
                                        const std::string& inject = "");
// The name of the call on such a line ("rename").
std::string syscall_name(const std::string& line);

}  // namespace orbnote::testing

#endif  // ORBNOTE_TESTING_SUBPROCESS_H_
