// CRC-32 with the IEEE polynomial (reflected 0xEDB88320), as zlib's crc32()
// computes it: the checksum of the board's small binary records.
#ifndef ORBNOTE_COMMON_CRC32_H_
#define ORBNOTE_COMMON_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace orbnote {

// Tables for CRC-32 eight bytes at a time ("slicing by 8"): table[0] is the
// classic byte table, table[k] the same for a byte k places further on.
struct Crc32Tables {
  uint32_t table[8][256];
  constexpr Crc32Tables() : table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      table[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int k = 1; k < 8; ++k) {
        table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFF];
      }
    }
  }
};
inline constexpr Crc32Tables kCrc32;

// The CRC-32 of `size` bytes at `data`.
inline uint32_t crc32_ieee(const uint8_t* data, size_t size);
// The CRC-32 of bytes whose first part had the CRC-32 `crc`, followed by
// the `size` bytes at `data` (0 for none before: zlib's crc32()).
uint32_t crc32_ieee(uint32_t crc, const uint8_t* data, size_t size);
inline uint32_t crc32_ieee(const uint8_t* data, size_t size) { return crc32_ieee(0, data, size); }

}  // namespace orbnote

#endif  // ORBNOTE_COMMON_CRC32_H_
