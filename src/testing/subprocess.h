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
};

struct ChildResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;        // the signal that killed it, or 0
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `directory`, standard input closed.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const ChildOptions& options = {});

// The system calls of `trace_set` that `program` makes, in order, one line
// per call as strace prints it ("rename(\"SATEL.$$$\", \"SATEL.DAT\") = 0").
std::vector<std::string> trace_syscalls(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& directory, const std::string& trace_set);
// The name of the call on such a line ("rename").
std::string syscall_name(const std::string& line);

}  // namespace orbnote::testing

#endif  // ORBNOTE_TESTING_SUBPROCESS_H_
