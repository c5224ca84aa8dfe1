#include "platform/crc32_fast.h"

#include "common/crc32.h"

// ORBNOTE_NO_SIMD (the build option ORBNOTE_SIMD=OFF) keeps to the table
// loop of common/crc32.cc, as a machine without the instruction runs it.
#if !defined(ORBNOTE_NO_SIMD) && defined(__x86_64__) && defined(__GNUC__)
#define ORBNOTE_CRC32_CLMUL 1
#include <immintrin.h>
#endif

namespace orbnote {
namespace platform {
namespace {

#ifdef ORBNOTE_CRC32_CLMUL
// Folds the bytes sixteen at a time: the 128-bit remainder x and the next
// sixteen bytes d become x.low * kFoldLow ^ x.high * kFoldHigh ^ d (carry-less,
// bit-reflected), which has the same CRC as x followed by d. The last
// remainder then goes through the table loop from a zero state, and the tail
// after it.
constexpr int64_t kFoldLow = 0x1751997d0;   // powers of x modulo the polynomial,
constexpr int64_t kFoldHigh = 0x0ccaa009e;  // bit-reflected, for a 128-bit fold

__attribute__((target("pclmul,sse2"))) uint32_t crc32_clmul(uint32_t crc, const uint8_t* data,
                                                            size_t size) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  x = _mm_xor_si128(x, _mm_cvtsi32_si128(static_cast<int>(crc ^ 0xFFFFFFFFU)));
  data += 16;
  size -= 16;
  const __m128i fold = _mm_set_epi64x(kFoldHigh, kFoldLow);
  for (; size >= 16; data += 16, size -= 16) {
    const __m128i low = _mm_clmulepi64_si128(x, fold, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, fold, 0x11);
    x = _mm_xor_si128(_mm_xor_si128(low, high),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
  }
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  // crc32_ieee(0xFFFFFFFF, ...) starts from a zero state.
  const uint32_t state = crc32_ieee(0xFFFFFFFFU, rest, 16) ^ 0xFFFFFFFFU;
  return crc32_ieee(state ^ 0xFFFFFFFFU, data, size);
}

bool has_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}
#endif

}  // namespace

uint32_t crc32_ieee_fast(uint32_t crc, const uint8_t* data, size_t size) {
#ifdef ORBNOTE_CRC32_CLMUL
  // Below two blocks the table loop costs no more than the setting up.
  if (size >= 32 && has_clmul()) return crc32_clmul(crc, data, size);
#endif
  return crc32_ieee(crc, data, size);
}

}  // namespace platform
}  // namespace orbnote
