#include "scanner/beacon_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

TEST(BeaconTableTest, TableGrowsPastFiveHundredTwelve) {
  BeaconTable table;
  for (int32_t n = 1; n <= 2000; ++n) add_beacon_line(table, n, "x: X1.5");
  ASSERT_EQ(table.size(), 2000u);
  EXPECT_EQ(table.back().object_number, 2000);
}

}  // namespace
}  // namespace orbnote
