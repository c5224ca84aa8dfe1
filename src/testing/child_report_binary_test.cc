// What a failing test shows of its children: the test binary runs tests of
// its own that fail after running orbnote, and what they print is read.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "testing/child_report.h"
#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote::testing {
namespace {

TEST(ChildReportTest, DescribesHowTheChildEndedAndBothStreams) {
  const std::string head(kShownBytes / 2, 'h');
  const std::string tail(kShownBytes / 2, 't');
  struct Case {
    ChildResult result;
    std::string expected;
  } cases[] = {
      {{3, 0, false, "a\n", ""},
       "- cmd\n  exit status 3\n  standard output (2 bytes):\na\n  standard error: nothing\n"},
      {{-1, 9, false, "", "e\n"},
       "- cmd\n  killed by signal 9\n  standard output: nothing\n"
       "  standard error (2 bytes):\ne\n"},
      {{-1, 9, true, "", ""},
       "- cmd\n  killed for outliving its timeout\n  standard output: nothing\n"
       "  standard error: nothing\n"},
      {{0, 0, false, "x\r\n\x1b\x7f\xe9\t~z", ""},
       "- cmd\n  exit status 0\n  standard output (9 bytes):\nx\\x0d\n\\x1b\\x7f\\xe9\t~z\n"
       "[no line end]\n  standard error: nothing\n"},
      {{0, 0, false, head + std::string(kShownBytes + 5, 'm') + tail + "\n", ""},
       "- cmd\n  exit status 0\n  standard output (" + std::to_string(2 * kShownBytes + 6) +
           " bytes):\n" + head + "\n[... " + std::to_string(kShownBytes + 6) +
           " bytes not shown ...]\n" + tail.substr(1) + "\n  standard error: nothing\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_child("cmd", c.result), c.expected);
  }
}

// Tests that fail after running orbnote, there only in the test binary
// that the test below starts, with kFailingTests in its environment.
constexpr char kFailingTests[] = "ORBNOTE_CHILD_REPORT_FAILING_TESTS";

class ThrowsAfterAChild : public ::testing::Test {
  void TestBody() override {
    ScratchDir board;
    run_child(ORBNOTE_BINARY, {"nosuch.txt"}, board.path());
    const std::map<int, int> records;
    (void)records.at(13001);
  }
};

class FailsAfterEachChild : public ::testing::Test {
  void TestBody() override {
    ScratchDir board;
    run_child(ORBNOTE_BINARY, {"nosuch.txt"}, board.path());
    ADD_FAILURE() << "first check";
    run_child(ORBNOTE_BINARY, {}, board.path());
    ADD_FAILURE() << "second check";
  }
};

class FailsAfterMoreChildrenThanShown : public ::testing::Test {
  void TestBody() override {
    ScratchDir board;
    for (size_t i = 0; i <= kShownChildren; ++i) {
      run_child(ORBNOTE_BINARY, {"n" + std::to_string(i) + ".txt"}, board.path());
    }
    ADD_FAILURE() << "the check";
  }
};

// A child in one test is not shown by the failure of the next.
class PassesAfterAChild : public ::testing::Test {
  void TestBody() override {
    ScratchDir board;
    run_child(ORBNOTE_BINARY, {"nosuch.txt"}, board.path());
  }
};

class FailsWithoutAChild : public ::testing::Test {
  void TestBody() override { ADD_FAILURE() << "a check without children"; }
};

template <typename T>
void register_failing(const char* name) {
  ::testing::RegisterTest("ChildReportFailing", name, nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new T; });
}

const bool kRegistered = [] {
  if (std::getenv(kFailingTests) == nullptr) return false;
  register_failing<ThrowsAfterAChild>("ThrowsAfterAChild");
  register_failing<FailsAfterEachChild>("FailsAfterEachChild");
  register_failing<FailsAfterMoreChildrenThanShown>("FailsAfterMoreChildrenThanShown");
  register_failing<PassesAfterAChild>("PassesAfterAChild");
  register_failing<FailsWithoutAChild>("FailsWithoutAChild");
  return true;
}();

TEST(ChildReportTest, AFailingCheckShowsWhatTheChildrenMetSinceTheLastFailure) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) GTEST_SKIP() << "/proc/self/exe does not name this test's binary";
  ScratchDir scratch;
  const std::string missing = "orbnote: cannot open nosuch.txt";
  const std::string usage = "Usage: ORBNOTE file_name";
  const std::string filter = "--gtest_filter=ChildReportFailing.";
  const std::string and_then = ":ChildReportFailing.";
  ChildOptions options;
  options.environment = {std::string(kFailingTests) + "=1"};

  const ChildResult thrown = run_child(std::string(self, static_cast<size_t>(length)),
                                       {filter + "ThrowsAfterAChild"}, scratch.path(), options);
  EXPECT_EQ(thrown.exit_status, 1);
  const size_t exception = thrown.out.find("map::at");
  ASSERT_NE(exception, std::string::npos) << thrown.out;
  const std::string shown = thrown.out.substr(exception);
  for (const std::string& text :
       {std::string("exit status 1"), std::string("File 'nosuch.txt' not found"), missing}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << " not in\n" << thrown.out;
  }

  const ChildResult failed = run_child(std::string(self, static_cast<size_t>(length)),
                                       {filter + "FailsAfterEachChild"}, scratch.path(), options);
  EXPECT_EQ(failed.exit_status, 1);
  const size_t first = failed.out.find("first check");
  const size_t second = failed.out.find("second check");
  ASSERT_TRUE(first != std::string::npos && second != std::string::npos && first < second)
      << failed.out;
  const std::string after_first = failed.out.substr(first, second - first);
  const std::string after_second = failed.out.substr(second);
  EXPECT_NE(after_first.find(missing), std::string::npos) << failed.out;
  EXPECT_EQ(after_first.find(usage), std::string::npos) << failed.out;
  EXPECT_NE(after_second.find(usage), std::string::npos) << failed.out;
  EXPECT_EQ(after_second.find(missing), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("(the last"), std::string::npos) << failed.out;

  const ChildResult next = run_child(
      std::string(self, static_cast<size_t>(length)),
      {filter + "PassesAfterAChild" + and_then + "FailsWithoutAChild"}, scratch.path(), options);
  EXPECT_EQ(next.exit_status, 1);
  EXPECT_NE(next.out.find("a check without children"), std::string::npos) << next.out;
  EXPECT_EQ(next.out.find("children met"), std::string::npos) << next.out;

  const ChildResult many =
      run_child(std::string(self, static_cast<size_t>(length)),
                {filter + "FailsAfterMoreChildrenThanShown"}, scratch.path(), options);
  EXPECT_EQ(many.exit_status, 1);
  EXPECT_NE(many.out.find("(the last " + std::to_string(kShownChildren) + " of them)"),
            std::string::npos)
      << many.out;
  EXPECT_EQ(many.out.find("cannot open n0.txt"), std::string::npos) << many.out;
  for (size_t i = 1; i <= kShownChildren; ++i) {
    EXPECT_NE(many.out.find("cannot open n" + std::to_string(i) + ".txt"), std::string::npos)
        << many.out;
  }
}

}  // namespace
}  // namespace orbnote::testing
