#include "common/warnings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace orbnote {
namespace {

// A warning's line goes through the terminal rule once more as a whole: a
// quoted word's characters stay whole, its controls and the bulletin name's
// stay escaped once.
TEST(WarningsTest, LinesKeepTextWholeAndEscapeControls) {
  std::ostringstream err;
  Warnings warnings(&err);
  warnings.set_bulletin("nouvelles-\xc3\xa9t\xc3\xa9\x1b[2J.txt");
  ASSERT_TRUE(warnings.count(WarningKind::kFrequencyMissing));
  warnings.show_at(3, "no frequency in " + quoted("l\xe2\x80\x99"
                                                  "ancienne\xc2\x9b"));
  ASSERT_TRUE(warnings.count(WarningKind::kObjectNearMiss));
  warnings.show_at(
      4, quoted("\xe8\xa1\x9b\xe6\x98\x9f\xe6\x83\x85\xe5\xa0\xb1:") + " is not an object line");
  ASSERT_TRUE(warnings.count(WarningKind::kDatabaseCutRecord));
  warnings.show("SATEL.DAT", "name \xe2\x80");
  warnings.finish();
  EXPECT_EQ(err.str(),
            "orbnote: nouvelles-\xc3\xa9t\xc3\xa9\\x1b[2J.txt:3: warning: no frequency in "
            "'l\xe2\x80\x99"
            "ancienne\\xc2\\x9b'\n"
            "orbnote: nouvelles-\xc3\xa9t\xc3\xa9\\x1b[2J.txt:4: warning: "
            "'\xe8\xa1\x9b\xe6\x98\x9f\xe6\x83\x85\xe5\xa0\xb1:' is not an object line\n"
            "orbnote: SATEL.DAT: warning: name \xe2\\x80\n"
            "orbnote: 3 warnings\n");
}

}  // namespace
}  // namespace orbnote
