// CRC-32 (IEEE) of long runs of bytes, with the processor's carry-less
// multiply (x86-64) or CRC32 instructions (64-bit ARM) where it has them:
// the same value as crc32_ieee() in
// common/crc32.h, for the journal's checksums of bulletins and documents.
#ifndef ORBNOTE_PLATFORM_CRC32_FAST_H_
#define ORBNOTE_PLATFORM_CRC32_FAST_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orbnote {
namespace platform {

// The CRC-32 of bytes whose first part had the CRC-32 `crc`, followed by the
// `size` bytes at `data`: crc32_ieee(crc, data, size), computed faster.
uint32_t crc32_ieee_fast(uint32_t crc, const uint8_t* data, size_t size);

// Every form crc32_ieee_fast() may take on this build and processor, the
// table loop first: each gives the same values (for the tests).
using Crc32Form = uint32_t (*)(uint32_t crc, const uint8_t* data, size_t size);
std::vector<Crc32Form> crc32_ieee_forms();

}  // namespace platform
}  // namespace orbnote

#endif  // ORBNOTE_PLATFORM_CRC32_FAST_H_
