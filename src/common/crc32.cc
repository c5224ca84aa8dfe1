/*
 * Extends a CRC-32 over a block of bytes, eight per step, then singly for the tail.
 */
#include "common/crc32.h"

#include "common/coding.h"

namespace orbnote {

uint32_t crc32_ieee(uint32_t crc, const uint8_t* data, size_t size) {
  const auto& t = kCrc32.table;
  // Undoes the final inversion of the previous call, so pieces chain; 0 becomes the all-ones
  // start.
  uint32_t c = crc ^ 0xFFFFFFFFU;
  for (; size >= 8; data += 8, size -= 8) {
    const uint32_t low = c ^ decode_fixed32(data);
    const uint32_t high = decode_fixed32(data + 4);
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; size > 0; ++data, --size) c = t[0][(c ^ *data) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

}  // namespace orbnote
