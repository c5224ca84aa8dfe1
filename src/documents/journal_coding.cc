#include "documents/journal_coding.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/board_files.h"
#include "common/coding.h"
#include "common/crc32.h"
#include "common/format.h"
#include "platform/crc32_fast.h"

namespace orbnote {
namespace {

constexpr size_t kMaxDocumentDigits = 5;
constexpr size_t kRunFixedSize = kJournalBulletinNameOffset;
constexpr size_t kRecordOverhead = kJournalRecordBodyOffset + kJournalCrcSize;

void encode_identity(uint8_t* out, const platform::FileIdentity& facts) {
  encode_fixed64(out, facts.device);
  encode_fixed64(out + 8, facts.inode);
}

platform::FileFacts decode_identity(const uint8_t* in) {
  platform::FileFacts facts;
  facts.device = decode_fixed64(in);
  facts.inode = decode_fixed64(in + 8);
  return facts;
}

void encode_place(uint8_t* out, const JournalPlace& place) {
  encode_fixed64(out, static_cast<uint64_t>(place.line));
  encode_fixed32(out + kJournalPlacePartOffset, place.part);
}

JournalPlace decode_place(const uint8_t* in) {
  return JournalPlace{static_cast<int64_t>(decode_fixed64(in)),
                      decode_fixed32(in + kJournalPlacePartOffset)};
}

bool all_zero(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

Status unknown_places() { return Status::IoError("has places this program does not know"); }
Status unknown_flags() { return Status::IoError("has flags this program does not know"); }

// The run part's fixed bytes and name, `name_length` of them, checked.
Status decode_run(const uint8_t* data, size_t name_length, JournalRun* run) {
  const size_t crc_at = kRunFixedSize + name_length;
  if (decode_fixed32(data + crc_at) != crc32_ieee(data, crc_at)) {
    return Status::IoError("fails its checksum");
  }
  const uint8_t* stamp = data + kJournalStampOffset;
  if (stamp[7] != 0 || !all_zero(data + kJournalBulletinNameLengthOffset + 2, 2)) {
    return unknown_flags();
  }
  run->board = decode_identity(data + kJournalBoardDeviceOffset);
  run->file_system = decode_fixed64(data + kJournalFileSystemOffset);
  run->bulletin = decode_identity(data + kJournalBulletinDeviceOffset);
  run->bulletin.size = decode_fixed64(data + kJournalBulletinSizeOffset);
  run->bulletin.modified_ns =
      static_cast<int64_t>(decode_fixed64(data + kJournalBulletinModifiedOffset));
  run->stamp.year = decode_fixed16(stamp);
  run->stamp.month = stamp[2];
  run->stamp.day = stamp[3];
  run->stamp.hour = stamp[4];
  run->stamp.minute = stamp[5];
  run->stamp.second = stamp[6];
  run->bulletin_name.assign(reinterpret_cast<const char*>(data + kJournalBulletinNameOffset),
                            name_length);
  return Status::Ok();
}

// A batch record's body, checked whole.
Status decode_batch(const uint8_t* body, size_t size, JournalBatch* batch) {
  if (size < kJournalBatchFixedSize) return Status::IoError("holds a batch record cut short");
  const uint64_t filed = decode_fixed32(body + kJournalFiledCountOffset);
  const uint64_t documents = decode_fixed32(body + kJournalDocumentCountOffset);
  const uint64_t blocks = decode_fixed32(body + kJournalBlockCountOffset);
  const uint64_t pieces = decode_fixed32(body + kJournalPieceCountOffset);
  if (!all_zero(body + kJournalPlaceSize, 4) ||
      !all_zero(body + kJournalNextPlaceOffset + kJournalPlaceSize, 4) ||
      !all_zero(body + kJournalPieceCountOffset + 4, 4)) {
    return unknown_flags();
  }
  if (size != kJournalBatchFixedSize + filed * kJournalPlaceSize +
                  documents * kJournalDocumentSize + blocks * kJournalBlockSize +
                  pieces * kJournalCrcSize) {
    return Status::IoError("holds a batch record of the wrong length");
  }
  *batch = JournalBatch();
  batch->filed_before = decode_place(body + kJournalFiledBeforeOffset);
  batch->next_place = decode_place(body + kJournalNextPlaceOffset);
  batch->new_database = decode_identity(body + kJournalDatabaseDeviceOffset);
  batch->bulletin_read = decode_fixed64(body + kJournalBulletinReadOffset);
  batch->bulletin_crc = decode_fixed32(body + kJournalBulletinCrcOffset);
  // A batch ends before the place the next one starts at: never at its own
  // first place.
  if (batch->filed_before.line < 1 || batch->next_place <= batch->filed_before) {
    return unknown_places();
  }
  const uint8_t* at = body + kJournalBatchFixedSize;
  bool first = true;
  JournalPlace last;
  for (uint64_t i = 0; i < filed; ++i, at += kJournalPlaceSize) {
    const JournalPlace place = decode_place(at);
    if (place < batch->filed_before || (!first && place <= last) || !(place < kJournalAllFiled) ||
        place.line == kJournalAllFiled.line) {
      return unknown_places();
    }
    batch->filed.push_back(place);
    last = place;
    first = false;
  }
  std::vector<uint64_t> ends;
  for (uint64_t i = 0; i < documents; ++i, at += kJournalDocumentSize) {
    JournalDocument document;
    const char* name = reinterpret_cast<const char*>(at);
    const size_t length = strnlen(name, kJournalDocumentNameSize);
    const std::string_view text(name, length);
    if (!all_zero(at + length, kJournalDocumentNameSize - length) || !is_document_name(text)) {
      return Status::IoError("names no document of this board");
    }
    for (size_t digit = 0; text[digit] != '.'; ++digit) {
      document.number = document.number * 10 + (text[digit] - '0');
    }
    const uint8_t flags = at[kJournalDocumentFlagsOffset];
    if ((flags & ~(kJournalEndOfTextCut | kJournalAbsent | kJournalThroughLink)) != 0 ||
        !all_zero(at + kJournalDocumentFlagsOffset + 1, 3)) {
      return unknown_flags();
    }
    document.end_of_text_cut = (flags & kJournalEndOfTextCut) != 0;
    document.absent = (flags & kJournalAbsent) != 0;
    document.through_link = (flags & kJournalThroughLink) != 0;
    document.file = decode_identity(at + kJournalDocumentDeviceOffset);
    document.length_before = decode_fixed64(at + kJournalDocumentBeforeOffset);
    if (document.absent && (document.end_of_text_cut || document.length_before != 0)) {
      return Status::IoError("says a document that was not there had bytes");
    }
    ends.push_back(document.length_before);
    batch->documents.push_back(std::move(document));
  }
  first = true;
  uint64_t expected_pieces = 0;
  for (uint64_t i = 0; i < blocks; ++i, at += kJournalBlockSize) {
    JournalBlock block;
    block.place = decode_place(at + kJournalBlockPlaceOffset);
    block.length = decode_fixed64(at + kJournalBlockLengthOffset);
    block.document = decode_fixed32(at + kJournalBlockDocumentOffset);
    if (block.place < batch->filed_before || !(block.place < batch->next_place) ||
        (!first && block.place <= last)) {
      return unknown_places();
    }
    if (!all_zero(at + kJournalBlockDocumentOffset + 4, 4)) return unknown_flags();
    // Every block's pieces are counted in the record: no block is longer
    // than the CRCs it carries cover.
    if (block.length == 0 || block.document >= documents ||
        block.length > UINT64_MAX - ends[block.document]) {
      return Status::IoError("holds a block this program does not know");
    }
    expected_pieces += journal_piece_count(ends[block.document], block.length);
    if (expected_pieces > pieces)
      return Status::IoError("holds a block this program does not know");
    ends[block.document] += block.length;
    batch->blocks.push_back(block);
    last = block.place;
    first = false;
  }
  if (expected_pieces != pieces) return Status::IoError("holds a block this program does not know");
  for (uint64_t i = 0; i < pieces; ++i, at += kJournalCrcSize) {
    batch->piece_crcs.push_back(decode_fixed32(at));
  }
  return Status::Ok();
}

// Appends a record of `tag` whose body the caller has appended to `out`
// after `start` + kJournalRecordBodyOffset: fills in its head and its CRC.
void seal_record(std::string_view tag, size_t start, std::string* out) {
  uint8_t* data = reinterpret_cast<uint8_t*>(out->data()) + start;
  std::memcpy(data, tag.data(), kJournalTagSize);
  const size_t body = out->size() - start - kJournalRecordBodyOffset;
  encode_fixed32(data + kJournalRecordLengthOffset, static_cast<uint32_t>(body));
  uint8_t crc[kJournalCrcSize];
  encode_fixed32(crc, crc32_ieee(data, out->size() - start));
  out->append(reinterpret_cast<const char*>(crc), kJournalCrcSize);
}

// Appends `size` zero bytes to `out` and returns where they begin.
uint8_t* grow(std::string* out, size_t size) {
  const size_t at = out->size();
  out->resize(at + size, '\0');
  return reinterpret_cast<uint8_t*>(out->data()) + at;
}

// A record's bytes on their way to a sink, in pieces, its CRC kept.
class RecordPieces {
 public:
  explicit RecordPieces(const JournalSink& sink) : sink_(sink) {}
  // Room for `size` bytes (at most a field's), zeroed, counted in the CRC.
  Status next(size_t size, uint8_t** room) {
    if (used_ + size > kJournalPieceSize) ORBNOTE_RETURN_IF_ERROR(flush());
    *room = piece_ + used_;
    std::memset(*room, 0, size);
    used_ += size;
    return Status::Ok();
  }
  // The bytes before the record (not counted in its CRC).
  void prefix(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(piece_, bytes.data(), bytes.size());
    used_ = counted_ = bytes.size();
  }
  // The CRC, then whatever is left.
  Status finish() {
    crc_ = platform::crc32_ieee_fast(crc_, piece_ + counted_, used_ - counted_);
    counted_ = used_;
    uint8_t* room = nullptr;
    ORBNOTE_RETURN_IF_ERROR(next(kJournalCrcSize, &room));
    encode_fixed32(room, crc_);
    counted_ = used_;
    return flush();
  }

 private:
  Status flush() {
    crc_ = platform::crc32_ieee_fast(crc_, piece_ + counted_, used_ - counted_);
    ORBNOTE_RETURN_IF_ERROR(sink_(piece_, used_));
    used_ = counted_ = 0;
    return Status::Ok();
  }

  const JournalSink& sink_;
  uint8_t piece_[kJournalPieceSize];
  size_t used_ = 0;
  size_t counted_ = 0;  // the bytes of the piece the CRC has taken in
  uint32_t crc_ = 0;
};

}  // namespace

uint64_t journal_piece_count(uint64_t start, uint64_t length) {
  if (length == 0) return 0;
  const uint64_t last = start + length - 1;
  return last / kJournalPieceAlign - start / kJournalPieceAlign + 1;
}

bool is_document_name(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == 0 || dot > kMaxDocumentDigits || name.substr(dot) != ".SAT") return false;
  if (name[0] == '0') return false;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

void encode_journal_run(const JournalRun& run, std::string* out) {
  const size_t name_length = std::min(run.bulletin_name.size(), kJournalNameLimit);
  std::vector<uint8_t> bytes(kRunFixedSize + name_length + kJournalCrcSize, 0);
  uint8_t* data = bytes.data();
  std::memcpy(data, kJournalRunTag.data(), kJournalTagSize);
  encode_identity(data + kJournalBoardDeviceOffset, run.board);
  encode_fixed64(data + kJournalFileSystemOffset, run.file_system);
  encode_identity(data + kJournalBulletinDeviceOffset, run.bulletin);
  encode_fixed64(data + kJournalBulletinSizeOffset, run.bulletin.size);
  encode_fixed64(data + kJournalBulletinModifiedOffset,
                 static_cast<uint64_t>(run.bulletin.modified_ns));
  uint8_t* stamp = data + kJournalStampOffset;
  encode_fixed16(stamp, static_cast<uint16_t>(run.stamp.year));
  const int fields[] = {run.stamp.month, run.stamp.day, run.stamp.hour, run.stamp.minute,
                        run.stamp.second};
  for (size_t i = 0; i < 5; ++i) stamp[2 + i] = static_cast<uint8_t>(fields[i]);
  encode_fixed16(data + kJournalBulletinNameLengthOffset, static_cast<uint16_t>(name_length));
  std::memcpy(data + kJournalBulletinNameOffset, run.bulletin_name.data(), name_length);
  const size_t crc_at = kRunFixedSize + name_length;
  encode_fixed32(data + crc_at, crc32_ieee(data, crc_at));
  out->append(reinterpret_cast<const char*>(data), bytes.size());
}

std::string JournalDocument::name() const { return document_file_name(number); }

Status encode_journal_batch(const JournalBatch& batch, std::string_view prefix,
                            const JournalSink& sink) {
  // A piece's worth on the heap: the record itself can be far larger.
  auto pieces = std::make_unique<RecordPieces>(sink);
  pieces->prefix(prefix);
  uint8_t* at = nullptr;
  ORBNOTE_RETURN_IF_ERROR(pieces->next(kJournalRecordBodyOffset + kJournalBatchFixedSize, &at));
  std::memcpy(at, kJournalBatchTag.data(), kJournalTagSize);
  const size_t body = kJournalBatchFixedSize + batch.filed.size() * kJournalPlaceSize +
                      batch.documents.size() * kJournalDocumentSize +
                      batch.blocks.size() * kJournalBlockSize +
                      batch.piece_crcs.size() * kJournalCrcSize;
  encode_fixed32(at + kJournalRecordLengthOffset, static_cast<uint32_t>(body));
  uint8_t* fixed = at + kJournalRecordBodyOffset;
  encode_place(fixed + kJournalFiledBeforeOffset, batch.filed_before);
  encode_place(fixed + kJournalNextPlaceOffset, batch.next_place);
  encode_identity(fixed + kJournalDatabaseDeviceOffset, batch.new_database);
  encode_fixed64(fixed + kJournalBulletinReadOffset, batch.bulletin_read);
  encode_fixed32(fixed + kJournalBulletinCrcOffset, batch.bulletin_crc);
  encode_fixed32(fixed + kJournalFiledCountOffset, static_cast<uint32_t>(batch.filed.size()));
  encode_fixed32(fixed + kJournalDocumentCountOffset,
                 static_cast<uint32_t>(batch.documents.size()));
  encode_fixed32(fixed + kJournalBlockCountOffset, static_cast<uint32_t>(batch.blocks.size()));
  encode_fixed32(fixed + kJournalPieceCountOffset, static_cast<uint32_t>(batch.piece_crcs.size()));
  for (const JournalPlace& place : batch.filed) {
    ORBNOTE_RETURN_IF_ERROR(pieces->next(kJournalPlaceSize, &at));
    encode_place(at, place);
  }
  for (const JournalDocument& document : batch.documents) {
    ORBNOTE_RETURN_IF_ERROR(pieces->next(kJournalDocumentSize, &at));
    const std::string name = document.name();
    std::memcpy(at, name.data(), std::min(name.size(), kJournalDocumentNameSize));
    at[kJournalDocumentFlagsOffset] = static_cast<uint8_t>(
        (document.end_of_text_cut ? kJournalEndOfTextCut : 0) |
        (document.absent ? kJournalAbsent : 0) | (document.through_link ? kJournalThroughLink : 0));
    encode_identity(at + kJournalDocumentDeviceOffset, document.file);
    encode_fixed64(at + kJournalDocumentBeforeOffset, document.length_before);
  }
  for (const JournalBlock& block : batch.blocks) {
    ORBNOTE_RETURN_IF_ERROR(pieces->next(kJournalBlockSize, &at));
    encode_place(at + kJournalBlockPlaceOffset, block.place);
    encode_fixed64(at + kJournalBlockLengthOffset, block.length);
    encode_fixed32(at + kJournalBlockDocumentOffset, block.document);
  }
  for (uint32_t crc : batch.piece_crcs) {
    ORBNOTE_RETURN_IF_ERROR(pieces->next(kJournalCrcSize, &at));
    encode_fixed32(at, crc);
  }
  return pieces->finish();
}

void encode_journal_batch(const JournalBatch& batch, std::string* out) {
  (void)encode_journal_batch(batch, {}, [out](const uint8_t* data, size_t size) {
    out->append(reinterpret_cast<const char*>(data), size);
    return Status::Ok();
  });
}

void encode_journal_database(const platform::FileFacts& new_database, std::string* out) {
  const size_t start = out->size();
  grow(out, kJournalRecordBodyOffset);
  encode_identity(grow(out, kJournalDatabaseBodySize), new_database);
  seal_record(kJournalDatabaseTag, start, out);
}

namespace {

// Whether the bytes of `source` from `at` to `size` are all zeros.
Status zeros_to_end(const JournalSource& source, uint64_t at, uint64_t size, bool* zeros) {
  *zeros = false;
  uint8_t chunk[4096];
  while (at < size) {
    size_t got = 0;
    ORBNOTE_RETURN_IF_ERROR(
        source(at, chunk, static_cast<size_t>(std::min<uint64_t>(size - at, sizeof chunk)), &got));
    if (got == 0 || !all_zero(chunk, got)) return Status::Ok();
    at += got;
  }
  *zeros = true;
  return Status::Ok();
}

}  // namespace

Status decode_journal(const JournalSource& source, uint64_t size, JournalContents* contents,
                      bool* cut_short) {
  *contents = JournalContents();
  *cut_short = false;
  std::vector<uint8_t> bytes(kRunFixedSize);
  size_t got = 0;
  ORBNOTE_RETURN_IF_ERROR(
      source(0, bytes.data(), static_cast<size_t>(std::min<uint64_t>(size, kRunFixedSize)), &got));
  // The run part goes out with the first record, which a run syncs before
  // its first block: a prefix of it is a journal that filed nothing.
  const size_t tag_seen = std::min(got, kJournalTagSize);
  if (std::memcmp(bytes.data(), kJournalRunTag.data(), tag_seen) != 0 &&
      !all_zero(bytes.data(), got)) {
    return Status::IoError("is not a journal of this program");
  }
  if (got < kRunFixedSize || all_zero(bytes.data(), got)) {
    *cut_short = true;
    return Status::Ok();
  }
  if (std::memcmp(bytes.data(), kJournalRunTag.data(), kJournalTagSize) != 0) {
    return Status::IoError("is not a journal of this program");
  }
  const size_t name_length = decode_fixed16(bytes.data() + kJournalBulletinNameLengthOffset);
  if (name_length == 0 || name_length > kJournalNameLimit) {
    return Status::IoError("names no bulletin");
  }
  bytes.resize(kRunFixedSize + name_length + kJournalCrcSize);
  if (size < bytes.size()) {
    *cut_short = true;
    return Status::Ok();
  }
  ORBNOTE_RETURN_IF_ERROR(
      source(kRunFixedSize, bytes.data() + kRunFixedSize, bytes.size() - kRunFixedSize, &got));
  if (got < bytes.size() - kRunFixedSize) {
    *cut_short = true;
    return Status::Ok();
  }
  ORBNOTE_RETURN_IF_ERROR(decode_run(bytes.data(), name_length, &contents->run));
  uint64_t at = bytes.size();
  contents->whole_size = at;
  for (;;) {
    // A record cut short, or bytes that are none, end the records: a power
    // cut keeps a prefix of what was appended.
    if (size - at < kRecordOverhead) break;
    uint8_t head[kJournalRecordBodyOffset];
    ORBNOTE_RETURN_IF_ERROR(source(at, head, sizeof head, &got));
    if (got < sizeof head) break;
    const uint64_t body = decode_fixed32(head + kJournalRecordLengthOffset);
    if (size - at - kRecordOverhead < body) break;
    const uint64_t end = at + kRecordOverhead + body;
    bytes.resize(static_cast<size_t>(kRecordOverhead + body));
    ORBNOTE_RETURN_IF_ERROR(source(at, bytes.data(), bytes.size(), &got));
    if (got < bytes.size()) break;
    const uint8_t* record = bytes.data();
    const size_t crc_at = static_cast<size_t>(kJournalRecordBodyOffset + body);
    if (decode_fixed32(record + crc_at) != crc32_ieee(record, crc_at)) {
      // The last record a power cut tore; one with more after it is damage,
      // unless all there is from it on is zeros: a journal whose length
      // reached the disk before its last bytes did.
      if (end < size) {
        bool zeros = false;
        ORBNOTE_RETURN_IF_ERROR(zeros_to_end(source, at, size, &zeros));
        if (!zeros) return Status::IoError("holds a record that fails its checksum");
      }
      break;
    }
    const uint8_t* content = record + kJournalRecordBodyOffset;
    if (std::memcmp(record, kJournalBatchTag.data(), kJournalTagSize) == 0) {
      ORBNOTE_RETURN_IF_ERROR(decode_batch(content, static_cast<size_t>(body), &contents->batch));
      contents->has_batch = true;
    } else if (std::memcmp(record, kJournalDatabaseTag.data(), kJournalTagSize) == 0) {
      if (body != kJournalDatabaseBodySize || !contents->has_batch) {
        return Status::IoError("holds a database record this program does not know");
      }
      contents->batch.new_database = decode_identity(content);
    } else {
      return Status::IoError("holds a record this program does not know");
    }
    at = end;
    contents->whole_size = at;
  }
  return Status::Ok();
}

Status decode_journal(const uint8_t* data, size_t size, JournalContents* contents) {
  bool cut_short = false;
  Status status = decode_journal(
      [data, size](uint64_t offset, uint8_t* out, size_t want, size_t* got) {
        *got = offset >= size ? 0 : std::min<size_t>(want, size - static_cast<size_t>(offset));
        if (*got > 0) std::memcpy(out, data + offset, *got);
        return Status::Ok();
      },
      size, contents, &cut_short);
  if (status.ok() && cut_short) {
    return Status::IoError("holds " + std::to_string(size) + " bytes, not one journal");
  }
  return status;
}

bool BulletinPrefix::read(platform::File& bulletin, uint64_t most, size_t* got) {
  constexpr size_t kChunk = 64 * 1024;
  buffer_.resize(kChunk);
  return bulletin
      .read_at(size_, buffer_.data(), static_cast<size_t>(std::min<uint64_t>(most, kChunk)), got)
      .ok();
}

bool BulletinPrefix::take_lines(platform::File& bulletin, int64_t line) {
  while (line_feeds_ < line) {
    size_t got = 0;
    if (!read(bulletin, UINT64_MAX, &got)) return false;
    if (got == 0) return true;
    size_t used = got;
    if (line != kJournalAllFiled.line) {
      const char* const begin = buffer_.data();
      const char* const end = begin + got;
      for (const char* at = begin;
           (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr;) {
        ++at;
        if (++line_feeds_ == line) {
          used = at - begin;
          break;
        }
      }
    }
    crc_ = platform::crc32_ieee_fast(crc_, reinterpret_cast<const uint8_t*>(buffer_.data()), used);
    size_ += used;
  }
  return true;
}

void BulletinPrefix::take_read(uint64_t size, uint32_t crc, int64_t line) {
  if (size < size_) return;
  size_ = size;
  crc_ = crc;
  line_feeds_ = line;
}

bool BulletinPrefix::readable_again(platform::File& bulletin) {
  char byte = 0;
  size_t got = 0;
  return bulletin.read_at(0, &byte, 1, &got).ok();
}

bool BulletinPrefix::take(platform::File& bulletin, uint64_t size) {
  while (size_ < size) {
    size_t got = 0;
    if (!read(bulletin, size - size_, &got)) return false;
    if (got == 0) return true;
    crc_ = platform::crc32_ieee_fast(crc_, reinterpret_cast<const uint8_t*>(buffer_.data()), got);
    size_ += got;
  }
  return true;
}

}  // namespace orbnote
