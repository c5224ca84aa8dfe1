#include "testing/other_user.h"

#include <iostream>

#include "platform/file.h"
#include "testing/scratch_dir.h"

namespace orbnote::testing {

bool can_give_files_away() {
  static const bool can = [] {
    if (platform::current_user() != 0) return false;
    ScratchDir probe;
    probe.write("p", "");
    return !platform::set_owner(probe.path("p"), 0).is_not_supported();
  }();
  return can;
}

bool skipped_without_root(bool needs_root, const char* what) {
  if (!needs_root || can_give_files_away()) return false;
  std::cout << "skipped \"" << what << "\": giving a file to another user needs root\n";
  return true;
}

}  // namespace orbnote::testing
