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

// The cap: the first kShownPerKind warnings of a kind are shown, the rest
// only counted, and one line per kind over the cap says how many were not
// shown (none for a kind at the cap exactly), before the count of all.
TEST(WarningsTest, CapShowsTenOfAKindAndCountsTheRest) {
  const struct {
    const char* what;
    int line_splits;
    int negatives;
    std::string tail;
  } cases[] = {
      {"exactly the cap", 10, 0, "orbnote: 10 warnings\n"},
      {"one over", 11, 0,
       "orbnote: 1 more warning of the kind 'long line split' not shown\n"
       "orbnote: 11 warnings\n"},
      {"two kinds, at and over the cap", 10, 12,
       "orbnote: 2 more warnings of the kind 'negative frequency' not shown\n"
       "orbnote: 22 warnings\n"},
      {"one warning", 1, 0, "orbnote: 1 warning\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream err;
    Warnings warnings(&err);
    warnings.set_bulletin("b.txt");
    std::string shown;
    int line = 0;
    for (auto [kind, n] : {std::pair{WarningKind::kLineSplit, c.line_splits},
                           std::pair{WarningKind::kFrequencyNegative, c.negatives}}) {
      for (int i = 1; i <= n; ++i) {
        ++line;
        EXPECT_EQ(warnings.count(kind), i <= Warnings::kShownPerKind) << "warning " << i;
        if (i <= Warnings::kShownPerKind) {
          warnings.show_at(line, "w");
          shown += "orbnote: b.txt:" + std::to_string(line) + ": warning: w\n";
        }
      }
    }
    warnings.finish();
    EXPECT_EQ(err.str(), shown + c.tail);
    EXPECT_EQ(warnings.total(), c.line_splits + c.negatives);
  }

  // Without a stream every warning is counted and none is shown.
  Warnings quiet(nullptr);
  EXPECT_FALSE(quiet.count(WarningKind::kLineSplit));
  quiet.finish();
  EXPECT_EQ(quiet.count_of(WarningKind::kLineSplit), 1);
}

}  // namespace
}  // namespace orbnote
