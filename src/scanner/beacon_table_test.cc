#include "scanner/beacon_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/line_fixes.h"

namespace orbnote {
namespace {

TEST(BeaconTableTest, WorkedExample) {
  BeaconTable table;
  add_beacon_line(table, 13001, "13001: BIRD-1 B145.870\n");
  add_beacon_line(table, 21002, "21002: BIRD-2 X437.150\n");
  add_beacon_line(table, 24003, "24003: BIRD-3 mode JA F435.800\n");
  add_beacon_line(table, 24003, "24003: X435.800\n");
  add_beacon_line(table, 7004, "07004:\n");
  add_beacon_line(table, 13001, "13001: again X145.9");
  ASSERT_EQ(table.size(), 4u);
  const BeaconEntry expected[] = {{13001, 145.87}, {21002, 437.15}, {24003, 435.8}, {13001, 145.9}};
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].object_number, expected[i].object_number) << i;
    EXPECT_EQ(table[i].frequency, expected[i].frequency) << i;
  }
}

TEST(BeaconTableTest, FrequencyForms) {
  struct Case {
    const char* line;
    double frequency;
  } cases[] = {
      {"1: X145.870", 145.87},
      {"1: 145.870", 45.87},  // the first character never counts
      {"1: (435.800)", 435.8},
      {"1: x1.45e2", 145},
      {"1: x1.45E+2", 145},
      {"1: x145e", 145},  // an 'e' without digits is not an exponent
      {"1: x145e+", 145},
      {"1: x145e-x", 145},
      {"1: x1.5e-1", 0.15},
      {"1: x-145.5", -145.5},
      {"1: x+145.5", 145.5},
      {"1: x.5", 0.5},
      {"1: x5.", 5},
      {"1: x.", 0},
      {"1: x+", 0},
      {"1: x", 0},
      {"1: xabc", 0},
      {"1: x0x1A", 0},  // no hexadecimal: the number stops at the 'x'
      {"1: x12abc", 12},
      {"1: xINF", 0},
      {"1: x-inf", 0},
      {"1: xNAN", 0},
      {"1: x1e999", 0},  // beyond the range of a double
      {"1: x-1e999", 0},
      {"1: x1e-400", 0},  // below the smallest double: rounds to zero
      {"1: x4.9e-324", 4.9e-324},
      {"1: a b c X145.8", 0},  // the fourth word is never read: 'c' has no number
      {"1: a b X145.8 c", 145.8},
      {"1:\tA\v X29.5\r\n", 29.5},
      {"1:", 0},
      {"1: ", 0},
      {"1: x00000000000000000000000000000000000000000000000000000145.87", 145.87},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(beacon_frequency(c.line), c.frequency) << c.line;
  }
}

// The number read stops at the end of the text it is given, whatever
// follows in memory: an 'e' at its end is no exponent.
TEST(BeaconTableTest, NumberStopsAtTheEndOfItsText) {
  const std::string line = "x1e5 2.5e+1";
  size_t length = 0;
  EXPECT_EQ(parse_decimal(std::string_view(line).substr(1, 2), &length), 1.0);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(parse_decimal(std::string_view(line).substr(5, 5), &length), 2.5);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(parse_decimal(std::string_view(line).substr(5), &length), 25.0);
  EXPECT_EQ(length, 6u);
}

// A point alone is no number: nothing is read.
TEST(BeaconTableTest, PointAloneIsNoNumber) {
  for (const char* text : {".", "-.", ".e5", "+.x"}) {
    size_t length = 99;
    EXPECT_EQ(parse_decimal(text, &length), 0.0) << text;
    EXPECT_EQ(length, 0u) << text;
  }
}

// The words a beacon line's warnings take for a frequency somewhere else.
TEST(BeaconTableTest, FrequencyLikeWords) {
  for (const char* word : {"14.5", "B14.5", "145.800", "437,305", "145.800MHz", "(435.800)"}) {
    EXPECT_TRUE(looks_like_frequency(word)) << word;
  }
  for (const char* word : {"", "M2", "71", "v2.1", "B1.5", "1.5", "145.", "X145", "BB145.8"}) {
    EXPECT_FALSE(looks_like_frequency(word)) << word;
  }
  // Only the word's own bytes count: "145." cut out of "145.8" is none.
  EXPECT_FALSE(looks_like_frequency(std::string_view("145.8").substr(0, 4)));
}

TEST(BeaconTableTest, TableGrowsPastFiveHundredTwelve) {
  BeaconTable table;
  for (int32_t n = 1; n <= 2000; ++n) add_beacon_line(table, n, "x: X1.5");
  ASSERT_EQ(table.size(), 2000u);
  EXPECT_EQ(table.back().object_number, 2000);
}

// The fix a frequency warning proposes: the whole line as it would be
// written, offered only when it reads back as the frequency meant, and only
// for a line the reader gave whole.
TEST(BeaconTableTest, FixesOfFrequencyWords) {
  const std::string long_line = "13001: X 145.8" + std::string(160, ' ');
  struct Case {
    std::string line;
    WarningKind kind;
    const char* fix;  // null: a warning without a fix
  } cases[] = {
      {"13001: BIRD-1 145.8\n", WarningKind::kFrequencyFirstCharacter, "13001: BIRD-1 B145.8"},
      {"13001:\tBIRD-1  145.8  (CW)\n", WarningKind::kFrequencyMissing, "13001:\tBIRD-1 B145.8"},
      {"13001:\tBIRD-1  BPSK  145.8\n", WarningKind::kFrequencyFirstCharacter,
       "13001:\tBIRD-1  BPSK  B145.8"},
      {"13001: A b .5\n", WarningKind::kFrequencyFirstCharacter, "13001: A b B.5"},
      {"13001: X145,\n", WarningKind::kFrequencyTrailing, nullptr},    // a comma, no digit after
      {"13001: X145MHz\n", WarningKind::kFrequencyTrailing, nullptr},  // no decimal point
      {"13001: X1,5,6\n", WarningKind::kFrequencyComma, "13001: X1.5"},
      {"13001: X1.45e2x\n", WarningKind::kFrequencyTrailing, "13001: X1.45e2"},
      {"13001: --145.8\n", WarningKind::kFrequencyFirstCharacter, nullptr},  // still negative
      {"13001: (437051)\n", WarningKind::kFrequencyKilohertz, "13001: (437.051)"},
      {"13001: X29300", WarningKind::kFrequencyKilohertz, "13001: X29.300"},  // no line end
      {"13001: A B 145.8 more", WarningKind::kFrequencyFirstCharacter, "13001: A B B145.8 more"},
      {"13001: X29550\n", WarningKind::kFrequencyKilohertz, "13001: X29.550"},
      {"13001: X10500000\n", WarningKind::kFrequencyKilohertz, "13001: X10500.000"},
      {"13001: X2450000\n", WarningKind::kFrequencyKilohertz, "13001: X2450.000"},
      {"13001: X1260000\n", WarningKind::kFrequencyKilohertz, "13001: X1260.000"},
      {"13001: X0437051\n", WarningKind::kFrequencyKilohertz, "13001: X0437.051"},
      {long_line, WarningKind::kFrequencyFirstCharacter, nullptr},  // a piece of a longer line
      {"13001: A 145.8 FM\n", WarningKind::kFrequencyMissing, "13001: A B145.8"},
      {"13001: 145.8 FM\n", WarningKind::kFrequencyMissing, "13001: B145.8"},
      {"13001: A B C D145,8\n", WarningKind::kFrequencyMissing, "13001: A D145.8"},
      {"13001: A B C -145.8\n", WarningKind::kFrequencyMissing, nullptr},
      {"13001: A B C 145\n", WarningKind::kFrequencyMissing, nullptr},
      {"13001: A MHz\n", WarningKind::kFrequencyMissing, nullptr},
      {"13001:\n", WarningKind::kFrequencyMissing, nullptr},
      {"13001: A \xc3\xa9"
       "145.8\n",
       WarningKind::kFrequencyMissing, "13001: A B145.8"},
      {"13001: A \xe2\x80\x9c"
       "145.8\xe2\x80\x9d\n",
       WarningKind::kFrequencyMissing, "13001: A B145.8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    Warnings warnings(nullptr);
    testing::DiagnosticRecorder recorder;
    warnings.set_sink(&recorder);
    BeaconTable table;
    add_beacon_line(table, 13001, 7, c.line, warnings);
    ASSERT_EQ(recorder.taken.size(), 1u);
    const Diagnostic& diagnostic = recorder.taken[0];
    EXPECT_EQ(diagnostic.kind, c.kind);
    EXPECT_EQ(diagnostic.line, 7);
    if (c.fix == nullptr) {
      EXPECT_TRUE(diagnostic.fixes.empty()) << diagnostic.fixes[0].text;
      EXPECT_EQ(diagnostic.text.find("write it as"), std::string::npos) << diagnostic.text;
      continue;
    }
    ASSERT_EQ(diagnostic.fixes.size(), 1u) << diagnostic.text;
    EXPECT_EQ(diagnostic.fixes[0].action, LineFix::Action::kReplace);
    EXPECT_EQ(diagnostic.fixes[0].line, 7);
    EXPECT_EQ(diagnostic.fixes[0].text, c.fix);
    // The fixed line gives a warning no more.
    Warnings again(nullptr);
    testing::DiagnosticRecorder after;
    again.set_sink(&after);
    add_beacon_line(table, 13001, 7, std::string(c.fix) + "\n", again);
    EXPECT_TRUE(after.taken.empty()) << after.taken[0].text;
  }
}

// A later piece of a long line is no line of its own: a fix of its line
// would replace the pieces before it.
TEST(BeaconTableTest, NoFixForALaterPiece) {
  Warnings warnings(nullptr);
  testing::DiagnosticRecorder recorder;
  warnings.set_sink(&recorder);
  BeaconTable table;
  add_beacon_line(table, 13001, 7, "13001: BIRD-1 145.8\n", warnings, false,
                  /*first_piece=*/false);
  ASSERT_EQ(recorder.taken.size(), 1u);
  EXPECT_TRUE(recorder.taken[0].fixes.empty());
  EXPECT_EQ(recorder.taken[0].text,
            "frequency word '145.8' read as 45.800 (its first character is never part of the "
            "number)");
  EXPECT_EQ(table.size(), 1u);
}

// Plain words and numbers outside the bands give no warning.
TEST(BeaconTableTest, PlainWordsAreQuiet) {
  // The last: a Latin-1 letter is one byte.
  for (const char* line : {"1: X145.8", "1: X29299", "1: X29551", "1: X143999", "1: X146001",
                           "1: X438001", "1: X434999", "1: X2401", "1: X10450", "1: X24048",
                           "1: (435.800)", "1: BIRD-1 mode-B B145.870 FM voice", "1: X10500001",
                           "1: A \xe9"
                           "145.8",
                           // Too many digits for any band, whatever their value.
                           "1: X00000000000000000000437051"}) {
    Warnings warnings(nullptr);
    testing::DiagnosticRecorder recorder;
    warnings.set_sink(&recorder);
    BeaconTable table;
    add_beacon_line(table, 1, 2, line, warnings);
    EXPECT_TRUE(recorder.taken.empty()) << line << ": " << recorder.taken[0].text;
    EXPECT_EQ(table.size(), 1u) << line;
  }
}

}  // namespace
}  // namespace orbnote
