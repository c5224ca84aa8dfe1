#include "common/warnings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

class Recorder final : public DiagnosticSink {
 public:
  void take(const Diagnostic& diagnostic) override { taken.push_back(diagnostic); }
  std::vector<Diagnostic> taken;
};

// A diagnostic's text line is the one show_at gives for the same line; the
// sink gets the diagnostic whole, show_at's and show's with the kind counted
// last, the line alone as its span, and no fix.
TEST(WarningsTest, SinkTakesDiagnosticsAsShown) {
  std::ostringstream err;
  Warnings warnings(&err);
  Recorder sink;
  warnings.set_bulletin("b.txt");
  warnings.set_sink(&sink);
  ASSERT_TRUE(warnings.count(WarningKind::kBlockEnded));
  Diagnostic diagnostic;
  diagnostic.kind = WarningKind::kBlockEnded;
  diagnostic.line = 12;
  diagnostic.lines = {{12, 14}, {20, 31}};
  diagnostic.text = "the \x1b text";
  diagnostic.fixes = {{LineFix::Action::kReplace, 12, ":     x"},
                      {LineFix::Action::kInsert, 20, ""}};
  warnings.show(diagnostic);
  ASSERT_TRUE(warnings.count(WarningKind::kFrequencyMissing));
  warnings.show_at(7, "seven");
  ASSERT_TRUE(warnings.count(WarningKind::kDatabaseCutRecord));
  warnings.show("SATEL.DAT", "cut");
  ASSERT_TRUE(warnings.count(WarningKind::kNothingFiled));
  warnings.show(warnings.bulletin(), "nothing");
  warnings.finish();
  EXPECT_EQ(err.str(),
            "orbnote: b.txt:12: warning: the \\x1b text\n"
            "orbnote: b.txt:7: warning: seven\n"
            "orbnote: SATEL.DAT: warning: cut\n"
            "orbnote: b.txt: warning: nothing\n"
            "orbnote: 4 warnings\n");
  ASSERT_EQ(sink.taken.size(), 4u);
  const Diagnostic& first = sink.taken[0];
  EXPECT_EQ(first.kind, WarningKind::kBlockEnded);
  ASSERT_EQ(first.lines.size(), 2u);
  EXPECT_EQ(first.lines[1].first, 20);
  EXPECT_EQ(first.lines[1].last, 31);
  ASSERT_EQ(first.fixes.size(), 2u);
  EXPECT_EQ(first.fixes[1].action, LineFix::Action::kInsert);
  // The sink gets the words unescaped: the text line escapes them.
  EXPECT_EQ(first.text, "the \x1b text");
  const Diagnostic& seven = sink.taken[1];
  EXPECT_EQ(seven.kind, WarningKind::kFrequencyMissing);
  EXPECT_EQ(seven.line, 7);
  ASSERT_EQ(seven.lines.size(), 1u);
  EXPECT_EQ(seven.lines[0].first, 7);
  EXPECT_EQ(seven.lines[0].last, 7);
  EXPECT_TRUE(seven.fixes.empty());
  EXPECT_EQ(sink.taken[2].kind, WarningKind::kDatabaseCutRecord);
  EXPECT_EQ(sink.taken[2].line, 0);
  EXPECT_TRUE(sink.taken[2].lines.empty());
  EXPECT_EQ(sink.taken[2].file, "SATEL.DAT");
  EXPECT_EQ(sink.taken[3].kind, WarningKind::kNothingFiled);
  EXPECT_EQ(sink.taken[3].file, "");
}

// The cap holds for the text lines only: a sink takes every warning, even
// where no text line is written at all.
TEST(WarningsTest, SinkTakesWarningsOverTheCap) {
  for (const bool text : {true, false}) {
    std::ostringstream err;
    Warnings warnings(text ? &err : nullptr);
    Recorder sink;
    warnings.set_bulletin("b.txt");
    warnings.set_sink(&sink);
    const int64_t n = Warnings::kShownPerKind + 2;
    for (int64_t line = 1; line <= n; ++line) {
      ASSERT_TRUE(warnings.count(WarningKind::kObjectNearMiss));
      warnings.show_at(line, "near");
    }
    warnings.finish();
    EXPECT_EQ(static_cast<int64_t>(sink.taken.size()), n);
    EXPECT_EQ(sink.taken.back().line, n);
    std::string expected;
    for (int64_t line = 1; text && line <= Warnings::kShownPerKind; ++line) {
      expected += "orbnote: b.txt:" + std::to_string(line) + ": warning: near\n";
    }
    if (text) {
      expected +=
          "orbnote: 2 more warnings of the kind 'object line near miss' not shown\n"
          "orbnote: 12 warnings\n";
    }
    EXPECT_EQ(err.str(), expected);
  }
  // Without a sink, a null stream counts only.
  Warnings silent(nullptr);
  EXPECT_FALSE(silent.count(WarningKind::kObjectNearMiss));
  EXPECT_EQ(kind_name(WarningKind::kObjectNearMiss), "object line near miss");
}

}  // namespace
}  // namespace orbnote
