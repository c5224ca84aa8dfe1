// Little-endian encoding of fixed-width integers and IEEE 754 doubles, byte by
// byte, so the bytes on disk are the same whatever the host's byte order.
#ifndef ORBNOTE_COMMON_CODING_H_
#define ORBNOTE_COMMON_CODING_H_

#include <cstdint>
#include <cstring>

namespace orbnote {

inline void encode_fixed16(uint8_t* dst, uint16_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t decode_fixed16(const uint8_t* src) {
  // Both bytes are promoted to int before the shift, so 0x34, 0x12 gives 0x1234.
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}

inline void encode_fixed32(uint8_t* dst, uint32_t value) {
  // The cast keeps the low eight bits of each shift: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void encode_fixed64(uint8_t* dst, uint64_t value) {
  for (int i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t decode_fixed32(const uint8_t* src) {
  uint32_t value = 0;
  // Widened to unsigned first, since a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(src[i]) << (8 * i);
  return value;
}

inline uint64_t decode_fixed64(const uint8_t* src) {
  uint64_t value = 0;
  // The shift reaches 56 bits, so the byte must be 64 bits wide before it.
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(src[i]) << (8 * i);
  return value;
}

inline void encode_double(uint8_t* dst, double value) {
  static_assert(sizeof(double) == sizeof(uint64_t), "double must be IEEE 754 binary64");
  uint64_t bits;
  // Copies the bit pattern, as reading a double through an integer pointer would break the
  // aliasing rules.
  std::memcpy(&bits, &value, sizeof bits);
  encode_fixed64(dst, bits);
}

inline double decode_double(const uint8_t* src) {
  // Going through the integer puts the bytes in host order; src needs eight readable bytes but no
  // alignment.
  uint64_t bits = decode_fixed64(src);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace orbnote

#endif  // ORBNOTE_COMMON_CODING_H_
