#include "platform/crc32_fast.h"

#include "common/crc32.h"

// ORBNOTE_NO_SIMD (the build option ORBNOTE_SIMD=OFF) keeps to the table
// loop of common/crc32.cc, as a machine without the instructions runs it.
#if !defined(ORBNOTE_NO_SIMD) && defined(__x86_64__) && defined(__GNUC__)
#define ORBNOTE_CRC32_CLMUL 1
#include <immintrin.h>
#elif !defined(ORBNOTE_NO_SIMD) && defined(__aarch64__) && defined(__GNUC__) && \
    defined(__linux__) && !defined(__AARCH64EB__)
#define ORBNOTE_CRC32_ARM 1
#include <arm_acle.h>
#include <sys/auxv.h>

#include "common/coding.h"
#endif

namespace orbnote {
namespace platform {
namespace {

#ifdef ORBNOTE_CRC32_CLMUL
// Folds the bytes with carry-less multiplies (bit-reflected, as the CRC
// is): a 128-bit remainder x followed by more bytes d has the CRC of
// x.low * k_low ^ x.high * k_high ^ d, where the k are powers of x modulo
// the polynomial for the distance folded. Four remainders go side by side,
// 64 bytes a step, then are folded into one; it takes the rest sixteen
// bytes at a time and is reduced to 32 bits (Barrett), and the tail of
// fewer than sixteen bytes goes through the table loop.
constexpr int64_t kFold512Low = 0x154442bd4;  // x^(512+32) and x^(512-32), reflected
constexpr int64_t kFold512High = 0x1c6e41596;
constexpr int64_t kFold128Low = 0x1751997d0;  // x^(128+32) and x^(128-32), reflected
constexpr int64_t kFold128High = 0x0ccaa009e;
constexpr int64_t kFold64 = 0x163cd6124;           // x^64, reflected
constexpr int64_t kPolynomial = 0x1db710641;       // the polynomial, reflected
constexpr int64_t kBarrettQuotient = 0x1f7011641;  // x^64 / polynomial, reflected

// The remainder x folded over the sixteen bytes at `data`.
[[gnu::always_inline]] inline __attribute__((target("pclmul,sse2"))) __m128i fold16(
    __m128i x, __m128i fold, const uint8_t* data) {
  const __m128i low = _mm_clmulepi64_si128(x, fold, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, fold, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
}

// The remainder x folded into y, the remainder sixteen bytes on.
[[gnu::always_inline]] inline __attribute__((target("pclmul,sse2"))) __m128i fold_into(__m128i x,
                                                                                       __m128i fold,
                                                                                       __m128i y) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, fold, 0x00), _mm_clmulepi64_si128(x, fold, 0x11)), y);
}

// The CRC state (the CRC inverted) after `size` bytes, at least sixteen,
// from `state`; `*tail` gets the bytes left over (fewer than sixteen).
[[gnu::always_inline]] inline __attribute__((target("pclmul,sse2"))) uint32_t clmul_state(
    uint32_t state, const uint8_t* data, size_t size, size_t* tail) {
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)),
                            _mm_cvtsi32_si128(static_cast<int>(state)));
  data += 16;
  size -= 16;
  const __m128i fold128 = _mm_set_epi64x(kFold128High, kFold128Low);
  if (size >= 48) {
    __m128i x1 = x;
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
    data += 48;
    size -= 48;
    const __m128i fold512 = _mm_set_epi64x(kFold512High, kFold512Low);
    for (; size >= 64; data += 64, size -= 64) {
      x1 = fold16(x1, fold512, data);
      x2 = fold16(x2, fold512, data + 16);
      x3 = fold16(x3, fold512, data + 32);
      x4 = fold16(x4, fold512, data + 48);
    }
    x = fold_into(fold_into(fold_into(x1, fold128, x2), fold128, x3), fold128, x4);
  }
  for (; size >= 16; data += 16, size -= 16) x = fold16(x, fold128, data);
  *tail = size;
  // 128 bits to 64, then to 32 (Barrett).
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, fold128, 0x10));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), _mm_cvtsi64_si128(kFold64), 0x00),
                    _mm_srli_si128(x, 4));
  const __m128i barrett = _mm_set_epi64x(kBarrettQuotient, kPolynomial);
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x, q), 4)));
}

// The same code twice: with AVX's three-operand forms where the processor
// has them (fewer instructions: no copies of a register about to be
// overwritten), else with SSE2's.
__attribute__((target("pclmul,avx"))) uint32_t crc32_clmul_avx(uint32_t crc, const uint8_t* data,
                                                               size_t size) {
  if (size < 16) return crc32_ieee(crc, data, size);
  size_t tail = 0;
  const uint32_t state = clmul_state(crc ^ 0xFFFFFFFFU, data, size, &tail);
  return crc32_ieee(state ^ 0xFFFFFFFFU, data + size - tail, tail);
}

__attribute__((target("pclmul,sse2"))) uint32_t crc32_clmul_sse2(uint32_t crc, const uint8_t* data,
                                                                 size_t size) {
  if (size < 16) return crc32_ieee(crc, data, size);
  size_t tail = 0;
  const uint32_t state = clmul_state(crc ^ 0xFFFFFFFFU, data, size, &tail);
  return crc32_ieee(state ^ 0xFFFFFFFFU, data + size - tail, tail);
}

enum class Clmul { kNone, kSse2, kAvx };

Clmul clmul_kind() {
  static const Clmul kind = !__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse2")
                                ? Clmul::kNone
                            : __builtin_cpu_supports("avx") ? Clmul::kAvx
                                                            : Clmul::kSse2;
  return kind;
}
#endif

#ifdef ORBNOTE_CRC32_ARM
// ARMv8's CRC32 instructions (an option of ARMv8.0 that most 64-bit ARM
// processors have, asked of the system once): eight bytes a step with the
// IEEE polynomial (crc32x; crc32cx is the other one), on the CRC state.
__attribute__((target("+crc"))) uint32_t crc32_arm(uint32_t crc, const uint8_t* data, size_t size) {
  uint32_t state = crc ^ 0xFFFFFFFFU;
  for (; size >= 8; data += 8, size -= 8) state = __crc32d(state, decode_fixed64(data));
  for (; size > 0; ++data, --size) state = __crc32b(state, *data);
  return state ^ 0xFFFFFFFFU;
}

bool has_arm_crc() {
  static const bool has = (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
  return has;
}
#endif

}  // namespace

uint32_t crc32_ieee_fast(uint32_t crc, const uint8_t* data, size_t size) {
#ifdef ORBNOTE_CRC32_CLMUL
  // Below two blocks the table loop costs no more than the setting up.
  if (size >= 32) {
    switch (clmul_kind()) {
      case Clmul::kAvx:
        return crc32_clmul_avx(crc, data, size);
      case Clmul::kSse2:
        return crc32_clmul_sse2(crc, data, size);
      case Clmul::kNone:
        break;
    }
  }
#endif
#ifdef ORBNOTE_CRC32_ARM
  if (size >= 16 && has_arm_crc()) return crc32_arm(crc, data, size);
#endif
  return crc32_ieee(crc, data, size);
}

std::vector<Crc32Form> crc32_ieee_forms() {
  std::vector<Crc32Form> forms{&crc32_ieee, &crc32_ieee_fast};
#ifdef ORBNOTE_CRC32_CLMUL
  if (clmul_kind() != Clmul::kNone) forms.push_back(&crc32_clmul_sse2);
  if (clmul_kind() == Clmul::kAvx) forms.push_back(&crc32_clmul_avx);
#endif
#ifdef ORBNOTE_CRC32_ARM
  if (has_arm_crc()) forms.push_back(&crc32_arm);
#endif
  return forms;
}

}  // namespace platform
}  // namespace orbnote
