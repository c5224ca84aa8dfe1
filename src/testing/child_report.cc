#include "testing/child_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <utility>

namespace orbnote::testing {
namespace {

// A stream's bytes as a failure shows them: line ends kept, tabs as they
// are, every other control or non-ASCII byte as \xNN.
std::string shown(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
      text += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      text += escape;
    }
  }
  return text;
}

std::string stream(const char* name, const std::string& bytes) {
  if (bytes.empty()) return std::string("  ") + name + ": nothing\n";
  std::string text = std::string("  ") + name + " (" + std::to_string(bytes.size()) + " bytes):\n";
  if (bytes.size() <= kShownBytes) {
    text += shown(bytes);
  } else {
    const size_t half = kShownBytes / 2;
    text += shown(bytes.substr(0, half)) + "\n[... " + std::to_string(bytes.size() - 2 * half) +
            " bytes not shown ...]\n" + shown(bytes.substr(bytes.size() - half));
  }
  if (text.back() != '\n') text += "\n[no line end]\n";
  return text;
}

// Keeps the children of the running test that no failure has shown yet.
class ChildReport : public ::testing::EmptyTestEventListener {
 public:
  void add(std::string description) {
    children_.push_back(std::move(description));
    if (children_.size() > kShownChildren) {
      children_.pop_front();
      ++not_kept_;
    }
  }

 private:
  void OnTestStart(const ::testing::TestInfo&) override {
    children_.clear();
    not_kept_ = 0;
  }

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed() || children_.empty()) return;
    std::string text = "What the test's children met since its last failure";
    if (not_kept_ > 0) text += " (the last " + std::to_string(children_.size()) + " of them)";
    text += ":\n";
    for (const std::string& child : children_) text += child;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    children_.clear();
    not_kept_ = 0;
  }

  std::deque<std::string> children_;
  size_t not_kept_ = 0;
};

ChildReport& report() {
  // Owned by GoogleTest's list of listeners once appended.
  static ChildReport* const listener = [] {
    auto* made = new ChildReport;
    ::testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  return *listener;
}

}  // namespace

std::string describe_child(const std::string& command, const ChildResult& result) {
  std::string text = "- " + command + "\n  ";
  if (result.timed_out) {
    text += "killed for outliving its timeout";
  } else if (result.signal != 0) {
    text += "killed by signal " + std::to_string(result.signal);
  } else {
    text += "exit status " + std::to_string(result.exit_status);
  }
  text += "\n";
  return text + stream("standard output", result.out) + stream("standard error", result.err);
}

void record_child(const std::string& command, const ChildResult& result) {
  report().add(describe_child(command, result));
}

}  // namespace orbnote::testing
