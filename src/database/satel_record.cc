/*
 * Moves 138-byte records between SATEL.DAT and memory. Reading goes through SatelReader's buffer:
 * read_satel_record asks fill() for one record, and fill() refills the buffer from the file
 * whenever it runs empty. Writing appends the raw bytes to the caller's buffer, so untouched
 * fields come out as they came in.
 */
#include "database/satel_record.h"

#include <cstring>

namespace orbnote {
namespace {

constexpr size_t kReadBufferSize = 1024 * kSatelRecordSize;

constexpr bool field_widths_cover_record() {
  size_t offset = 0;
  for (size_t width : kSatelFieldWidths) offset += width;
  return offset == kSatelRecordSize;
}
static_assert(field_widths_cover_record(), "the fields must fill the record exactly");
static_assert(kLastFieldOffset + kLastFieldSize == kSatelRecordSize, "last field ends the record");

}  // namespace

// The view points into this record and changes with its bytes.
std::string_view SatelRecord::name() const {
  const char* name = reinterpret_cast<const char*>(&bytes_[kNameOffset]);
  const void* nul = std::memchr(name, '\0', kNameSize);
  size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : kNameSize;
  return std::string_view(name, size);
}

SatelReader::SatelReader(platform::File* file) : file_(file), buffer_(new char[kReadBufferSize]) {}

Status SatelReader::fill(uint8_t* dst, size_t size, size_t* got) {
  size_t copied = 0;
  while (copied < size) {
    if (pos_ == end_) {
      size_t n = 0;
      ORBNOTE_RETURN_IF_ERROR(file_->read(buffer_.get(), kReadBufferSize, &n));
      // End of file is no error: the caller sees it as a short `*got`.
      if (n == 0) break;
      pos_ = 0;
      end_ = n;
    }
    // A record may straddle two reads, so each pass copies only what the buffer still holds.
    size_t n = std::min(size - copied, end_ - pos_);
    std::memcpy(dst + copied, buffer_.get() + pos_, n);
    pos_ += n;
    copied += n;
  }
  *got = copied;
  offset_ += copied;
  return Status::Ok();
}

Status read_satel_record(SatelReader& in, SatelRecord* record, int* last_field_bytes) {
  *last_field_bytes = 0;
  // Starts zeroed, so a cut record never shows bytes of the one before it.
  std::array<uint8_t, kSatelRecordSize> bytes{};
  size_t got = 0;
  ORBNOTE_RETURN_IF_ERROR(in.fill(bytes.data(), bytes.size(), &got));
  in.last_record_bytes_ = got;
  // 132 bytes or fewer leave `*record` alone; 133 give a count of 1.
  if (got <= kLastFieldOffset) return Status::Ok();
  record->bytes() = bytes;
  *last_field_bytes = static_cast<int>(got - kLastFieldOffset);
  return Status::Ok();
}

Status write_satel_record(platform::WriteBuffer& out, const SatelRecord& record) {
  return out.append(std::string_view(reinterpret_cast<const char*>(record.bytes().data()),
                                     record.bytes().size()));
}

}  // namespace orbnote
