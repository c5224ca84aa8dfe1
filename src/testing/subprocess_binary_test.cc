// The subprocess helper's promise that no process outlives its test: a
// child's grandchild, which would otherwise live on as an orphan, is gone
// once the helper is done with the child, whichever way it was done.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote::testing {
namespace {

// Whether `pid` is still a running process: neither gone nor a zombie that
// waits for whoever inherited it to reap it.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return ::kill(pid, 0) == 0;
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() || text[name_end + 2] != 'Z';
}

// Waits up to ten seconds for `pid` to stop running.
bool ends(pid_t pid) {
  for (int i = 0; i < 1000 && running(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !running(pid);
}

// The grandchild's pid, which the child's shell writes to `grandchild`.
pid_t grandchild_pid(const ScratchDir& dir) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream file(dir.path("grandchild"));
    std::string line;
    if (std::getline(file, line) && !line.empty() && line.back() == '.') {
      return static_cast<pid_t>(std::stol(line));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST(SubprocessTest, NoGrandchildOutlivesItsChild) {
  if (!emulator_command().empty()) {
    GTEST_SKIP() << "the helper starts every program through the emulator, which runs no "
                    "host shell";
  }
  // Neither sleep holds the child's pipes, so a helper that killed only the
  // child would not wait for them: the test fails rather than hangs.
  const std::string quiet = " </dev/null >/dev/null 2>&1";
  const std::string start_grandchild = "sleep 300" + quiet + " & echo \"$!.\" >grandchild; ";
  enum class End { kTimeout, kDropped, kExit };
  const struct {
    const char* what;
    std::string script;
    End end;
  } cases[] = {
      {"the child outlives its timeout", start_grandchild + "sleep 300" + quiet, End::kTimeout},
      {"the child is never waited for (a failed test)", start_grandchild + "sleep 300" + quiet,
       End::kDropped},
      {"the child ends at once, leaving the grandchild", start_grandchild + "exit 3", End::kExit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ChildOptions options;
    options.timeout_seconds = c.end == End::kTimeout ? 1 : 60;
    pid_t grandchild = 0;
    if (c.end == End::kDropped) {
      RunningChild child = start_child("sh", {"-c", c.script}, dir.path(), options);
      grandchild = grandchild_pid(dir);
      ASSERT_GT(grandchild, 0);
      EXPECT_TRUE(running(grandchild));
    } else {
      const ChildResult result = run_child("sh", {"-c", c.script}, dir.path(), options);
      EXPECT_EQ(result.timed_out, c.end == End::kTimeout) << result.err;
      EXPECT_EQ(result.exit_status, c.end == End::kExit ? 3 : -1) << result.err;
      grandchild = grandchild_pid(dir);
      ASSERT_GT(grandchild, 0);
    }
    EXPECT_TRUE(ends(grandchild)) << "grandchild " << grandchild << " still runs";
    if (running(grandchild)) ::kill(grandchild, SIGKILL);
  }
}

// A child that cannot become the program says why, on its standard error,
// and ends with 127, as a shell does.
TEST(SubprocessTest, AProgramThatCannotStartIsReported) {
  if (!emulator_command().empty()) GTEST_SKIP() << "the emulator reports it in its own words";
  ScratchDir dir;
  const ChildResult result = run_child(dir.path("no-such-program"), {}, dir.path());
  EXPECT_EQ(result.exit_status, 127);
  EXPECT_EQ(result.err, "test child: exec: No such file or directory\n");
}

}  // namespace
}  // namespace orbnote::testing
