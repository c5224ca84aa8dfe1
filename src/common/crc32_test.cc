#include "common/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace orbnote {
namespace {

TEST(Crc32Test, CheckValuesAcrossTheEightByteSteps) {
  const auto crc = [](const std::string& text) {
    return crc32_ieee(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  // The catalogue's check value, then lengths around the eight-byte step,
  // against zlib's crc32().
  EXPECT_EQ(crc("123456789"), 0xCBF43926U);
  EXPECT_EQ(crc(""), 0x00000000U);
  EXPECT_EQ(crc("a"), 0xE8B7BE43U);
  EXPECT_EQ(crc("12345678"), 0x9AE0DAAFU);
  EXPECT_EQ(crc("The quick brown fox jumps over the lazy dog"), 0x414FA339U);
  // Continued over pieces, at every split, as over the whole.
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t split = 0; split <= text.size(); ++split) {
    EXPECT_EQ(crc32_ieee(crc32_ieee(bytes, split), bytes + split, text.size() - split), 0x414FA339U)
        << split;
  }
}

}  // namespace
}  // namespace orbnote
