// Test support for the cases of a file that another user owns: whether this
// test can make one, and the line that says a case is skipped where it
// cannot.
#ifndef ORBNOTE_TESTING_OTHER_USER_H_
#define ORBNOTE_TESTING_OTHER_USER_H_

#include <cstdint>

namespace orbnote::testing {

// The user that such cases give their files to: no user of a test machine.
inline constexpr uint32_t kOtherUser = 4321;

// Whether the test can give a file to another user: it runs as root on a
// system whose files have owners.
bool can_give_files_away();

// Whether the table row `what`, which needs another user's file when
// `needs_root`, is skipped here; when it is, a line on standard output says
// so.
bool skipped_without_root(bool needs_root, const char* what);

}  // namespace orbnote::testing

#endif  // ORBNOTE_TESTING_OTHER_USER_H_
