#include "platform/crc32_fast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/coding.h"
#include "common/crc32.h"

namespace orbnote {
namespace platform {
namespace {

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(Crc32FastTest, EveryFormAgreesWithTheTableLoopAtEveryLengthAndStart) {
  // Every length to 300 (across the sixteen-byte folds, the four side by
  // side and the tails), then longer ones, from several starting CRCs and at
  // every offset from an eight-byte boundary.
  std::vector<uint8_t> bytes(1200);
  uint32_t seed = 1995;
  for (uint8_t& byte : bytes) {
    seed = seed * 1103515245U + 12345U;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  const std::vector<Crc32Form> forms = crc32_ieee_forms();
  ASSERT_GE(forms.size(), 2U);
  for (size_t form = 0; form < forms.size(); ++form) {
    for (const uint32_t start : {0x00000000U, 0xFFFFFFFFU, 0x414FA339U}) {
      for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t size = 0; size + offset <= bytes.size(); size += size < 300 ? 1 : 37) {
          ASSERT_EQ(forms[form](start, bytes.data() + offset, size),
                    crc32_ieee(start, bytes.data() + offset, size))
              << "form " << form << " start " << start << " offset " << offset << " size " << size;
        }
      }
    }
  }
}

TEST(Crc32FastTest, EveryFormGivesTheKnownValues) {
  // Known values (zlib's crc32()) of a pattern, and of the CRCs of its
  // lengths 0 to 299 from its second byte on, each in four bytes, one after
  // another: one value that every one of those lengths counts in.
  const std::vector<uint8_t> bytes = pattern(301);
  const struct {
    size_t size;
    uint32_t crc;
  } known[] = {{15, 0x7c619edcU}, {16, 0x191f3d9fU},  {17, 0x7ba75ee3U},  {31, 0xd07f9b5bU},
               {32, 0xa10e8695U}, {33, 0x6bc53502U},  {63, 0xb7350c2aU},  {64, 0xcbd9ecf0U},
               {65, 0x6d195777U}, {127, 0xefb66daaU}, {128, 0xbd5d2e01U}, {129, 0xd10950afU},
               {300, 0xde0e57ceU}};
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (const Crc32Form form : crc32_ieee_forms()) {
    for (const auto& each : known) {
      EXPECT_EQ(form(0, bytes.data(), each.size), each.crc) << each.size;
    }
    std::vector<uint8_t> crcs(4 * 300);
    for (size_t size = 0; size < 300; ++size) {
      encode_fixed32(crcs.data() + 4 * size, form(0, bytes.data() + 1, size));
    }
    EXPECT_EQ(crc32_ieee(crcs.data(), crcs.size()), 0x136495b0U);
    EXPECT_EQ(form(0, reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x414FA339U);
  }
}

}  // namespace
}  // namespace platform
}  // namespace orbnote
