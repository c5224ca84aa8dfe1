// Test support: what the children of a test met, shown beside the test's
// failures. A check that fails says what the runs printed, their exit
// status and their standard error, whatever the check itself looked at,
// and a check that throws (a record that is not there) says it as well.
#ifndef ORBNOTE_TESTING_CHILD_REPORT_H_
#define ORBNOTE_TESTING_CHILD_REPORT_H_

#include <string>

#include "testing/subprocess.h"

namespace orbnote::testing {

// Records a child of the running test that has ended: `command` is its
// command line, `result` what it met. The next failure of the test shows
// every child recorded since the failure before (the last few of them).
void record_child(const std::string& command, const ChildResult& result);

// One child as a failure shows it: the command, how it ended, its standard
// output and error, each cut to its first and last kShownBytes / 2 bytes,
// bytes that are no text written as \xNN.
std::string describe_child(const std::string& command, const ChildResult& result);

inline constexpr size_t kShownBytes = 2048;
inline constexpr size_t kShownChildren = 8;

}  // namespace orbnote::testing

#endif  // ORBNOTE_TESTING_CHILD_REPORT_H_
