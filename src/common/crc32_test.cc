#include "common/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(Crc32Test, TheTableLoopIsTheBitByBitDefinitionAtEveryLengthAndStart) {
  // The CRC one bit at a time, as the polynomial defines it.
  const auto bitwise = [](uint32_t crc, const uint8_t* data, size_t size) {
    uint32_t c = crc ^ 0xFFFFFFFFU;
    for (size_t i = 0; i < size; ++i) {
      c ^= data[i];
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFU;
  };
  std::vector<uint8_t> bytes(320);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
  for (const uint32_t start : {0x00000000U, 0xFFFFFFFFU, 0xCBF43926U}) {
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t size = 0; size <= 300; ++size) {
        ASSERT_EQ(crc32_ieee(start, bytes.data() + offset, size),
                  bitwise(start, bytes.data() + offset, size))
            << start << " " << offset << " " << size;
      }
    }
  }
}

}  // namespace
}  // namespace orbnote
