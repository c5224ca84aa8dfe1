#include "platform/crc32_fast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/crc32.h"

namespace orbnote {
namespace platform {
namespace {

TEST(Crc32FastTest, AgreesWithTheTableLoopAtEveryLengthAndStart) {
  // Lengths across the sixteen-byte folds and the short-run cut, from
  // several starting CRCs and at unaligned addresses.
  std::vector<uint8_t> bytes(1100);
  uint32_t seed = 1995;
  for (uint8_t& byte : bytes) {
    seed = seed * 1103515245U + 12345U;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  for (const uint32_t start : {0x00000000U, 0xFFFFFFFFU, 0x414FA339U}) {
    for (size_t offset = 0; offset < 3; ++offset) {
      for (size_t size = 0; size + offset <= bytes.size(); size += size < 80 ? 1 : 37) {
        ASSERT_EQ(crc32_ieee_fast(start, bytes.data() + offset, size),
                  crc32_ieee(start, bytes.data() + offset, size))
            << start << " " << offset << " " << size;
      }
    }
  }
  const std::string text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(crc32_ieee_fast(0, reinterpret_cast<const uint8_t*>(text.data()), text.size()),
            0x414FA339U);
}

}  // namespace
}  // namespace platform
}  // namespace orbnote
