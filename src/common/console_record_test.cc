#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "common/console.h"

namespace orbnote::console {
namespace {

// The line as the C library's printf writes it: the reference the console
// line must match byte for byte.
std::string printf_line(const std::string& name, int32_t object_number, double frequency) {
  char text[512];
  int n = std::snprintf(text, sizeof text, "%-17s  Object: %6ld     Beacon frequency: %5.3f\n",
                        name.c_str(), static_cast<long>(object_number), frequency);
  return std::string(text, static_cast<size_t>(n));
}

double from_bits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(RecordChangedTest, NamesAndNumbersAsPrintf) {
  const std::string names[] = {"",
                               "BIRD-1",
                               std::string(16, 'N'),
                               std::string(17, 'N'),
                               std::string(18, 'N'),
                               std::string(40, 'L')};
  const int32_t numbers[] = {INT32_MIN, -99999, -5, 0, 7, 13001, 99999, 123456, 1234567, INT32_MAX};
  for (const std::string& name : names) {
    for (int32_t number : numbers) {
      EXPECT_EQ(record_changed(name, number, 145.87), printf_line(name, number, 145.87));
    }
  }
}

// The three decimals are the exact binary value rounded to the nearest, ties
// to even, for every finite double: exact ties (multiples of 1/16), values
// next to the half-thousandths, the ends of the fast conversion (2^53) and of
// the double range, subnormals, both signs, and random bit patterns of every
// magnitude.
TEST(RecordChangedTest, FrequenciesAsPrintf) {
  std::vector<double> values = {0.0,
                                -0.0,
                                145.87,
                                435.8,
                                0.0005,
                                0.0015,
                                0.9995,
                                999.9995,
                                123456.7895,
                                1e-300,
                                std::numeric_limits<double>::denorm_min(),
                                DBL_MIN,
                                9007199254740991.0,
                                9007199254740992.0,
                                9007199254740993.0 * 3,
                                1e22,
                                1e300,
                                DBL_MAX,
                                std::numeric_limits<double>::infinity()};
  for (int k = 0; k < 4096; ++k) values.push_back(k / 16.0);
  for (int k = 0; k < 20000; ++k) {
    const double half = (2 * k + 1) / 2000.0;  // near a tie, rarely on it
    values.push_back(half);
    values.push_back(std::nextafter(half, 0.0));
    values.push_back(std::nextafter(half, 1e9));
  }
  std::mt19937_64 random(1995);
  for (int k = 0; k < 100000; ++k) {
    values.push_back(from_bits(random()));
    values.push_back(static_cast<double>(random() % 3000000) / 1000.0 +
                     static_cast<double>(random() % 10) / 10000.0);
  }
  for (double value : values) {
    if (std::isnan(value)) continue;  // the sign a NaN prints with is the library's own
    for (double signed_value : {value, -value}) {
      ASSERT_EQ(record_changed("BIRD-1", 13001, signed_value),
                printf_line("BIRD-1", 13001, signed_value))
          << std::hexfloat << signed_value;
    }
  }
}

TEST(RecordChangedTest, AppendsToWhatIsThere) {
  std::string text = "before\n";
  append_record_changed(text, "BIRD-1", 13001, 145.87);
  EXPECT_EQ(text, "before\n" + printf_line("BIRD-1", 13001, 145.87));
}

}  // namespace
}  // namespace orbnote::console
