// The SATEL.DAT record: 138 bytes, no header, no trailer, no padding.
// Integers are little-endian; the beacon frequency is an IEEE 754 double,
// little-endian. This program gives meaning to four fields; every other byte
// is carried through unchanged.
//
//   offset  width  field
//        0     18  name, NUL-terminated within the field     (printed)
//       18      2  16-bit field                               (carried)
//       20      8  8-byte field                               (carried)
//       28      2  16-bit field                               (carried)
//       30      2  16-bit field                               (carried)
//       32      2  16-bit field                               (carried)
//       34      2  16-bit field                               (carried)
//       36      8  8-byte field                               (carried)
//       44      8  8-byte field                               (carried)
//       52      8  8-byte field                               (carried)
//       60      8  8-byte field                               (carried)
//       68      8  8-byte field                               (carried)
//       76      8  8-byte field                               (carried)
//       84      8  8-byte field                               (carried)
//       92      8  8-byte field                               (carried)
//      100      4  32-bit field                               (carried)
//      104      8  beacon frequency, double                   (replaced)
//      112      8  8-byte field                               (carried)
//      120      2  16-bit field                               (carried)
//      122      4  update time, signed 32-bit seconds since   (replaced)
//                  1970-01-01 00:00:00 UTC
//      126      4  object number, signed 32-bit               (compared)
//      130      2  16-bit field                               (carried)
//      132      6  6-byte field                               (carried)
#ifndef ORBNOTE_DATABASE_SATEL_RECORD_H_
#define ORBNOTE_DATABASE_SATEL_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/coding.h"
#include "common/status.h"
#include "platform/dos_text.h"
#include "platform/file.h"

namespace orbnote {

inline constexpr size_t kSatelRecordSize = 138;
inline constexpr size_t kNameOffset = 0;
inline constexpr size_t kNameSize = 18;
inline constexpr size_t kBeaconFrequencyOffset = 104;
inline constexpr size_t kUpdateTimeOffset = 122;
inline constexpr size_t kObjectNumberOffset = 126;
inline constexpr size_t kLastFieldOffset = 132;
inline constexpr size_t kLastFieldSize = 6;

// The widths of the fields in file order, as the table above gives them.
inline constexpr std::array<size_t, 23> kSatelFieldWidths = {18, 2, 8, 2, 2, 2, 2, 8, 8, 8, 8, 8,
                                                             8,  8, 8, 4, 8, 8, 2, 4, 4, 2, 6};

// One record, as its 138 bytes.
class SatelRecord {
 public:
  std::array<uint8_t, kSatelRecordSize>& bytes() { return bytes_; }
  const std::array<uint8_t, kSatelRecordSize>& bytes() const { return bytes_; }

  // The name: the field's bytes up to its first NUL, or all 18 without one.
  std::string_view name() const;
  int32_t object_number() const {
    return static_cast<int32_t>(decode_fixed32(&bytes_[kObjectNumberOffset]));
  }
  double beacon_frequency() const { return decode_double(&bytes_[kBeaconFrequencyOffset]); }
  int32_t update_time() const {
    return static_cast<int32_t>(decode_fixed32(&bytes_[kUpdateTimeOffset]));
  }
  void set_beacon_frequency(double frequency) {
    encode_double(&bytes_[kBeaconFrequencyOffset], frequency);
  }
  void set_update_time(int32_t seconds) {
    encode_fixed32(&bytes_[kUpdateTimeOffset], static_cast<uint32_t>(seconds));
  }

 private:
  std::array<uint8_t, kSatelRecordSize> bytes_{};
};

// Reads SATEL.DAT's records front to back, in large pieces.
class SatelReader {
 public:
  explicit SatelReader(platform::File* file);

  // The bytes the last read_satel_record found in the file: 138 for a whole
  // record, fewer for a cut last record, 0 at the end of the file.
  size_t last_record_bytes() const { return last_record_bytes_; }
  // The bytes of the file taken so far: at the end, the file's length.
  uint64_t offset() const { return offset_; }

 private:
  friend Status read_satel_record(SatelReader& in, SatelRecord* record, int* last_field_bytes);
  Status fill(uint8_t* dst, size_t size, size_t* got);

  platform::File* file_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t last_record_bytes_ = 0;
  uint64_t offset_ = 0;
};

// Reads the next record into `*record`. `*last_field_bytes` is the number of
// bytes of the last field (offset 132) that the file held: 6 for a whole
// record; 1 to 5 for a record cut inside its last field, whose missing bytes
// are then zero; 0 at the end of the file, also when the file ends before
// offset 132 of a record (that piece is not a record, and `*record` is left
// as it was).
Status read_satel_record(SatelReader& in, SatelRecord* record, int* last_field_bytes);

// Appends the record's 138 bytes to `out`.
Status write_satel_record(platform::WriteBuffer& out, const SatelRecord& record);

}  // namespace orbnote

#endif  // ORBNOTE_DATABASE_SATEL_RECORD_H_
