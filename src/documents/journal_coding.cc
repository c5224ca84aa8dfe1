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

namespace orbnote {
namespace {

constexpr size_t kMaxDocumentDigits = 5;
constexpr size_t kRunFixedSize = kJournalBulletinNameOffset;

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

bool all_zero(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

// The run part at the start of `data`; `*size` its length.
Status decode_run(const uint8_t* data, size_t available, JournalRun* run, size_t* size) {
  if (available < kRunFixedSize + kJournalCrcSize) {
    return Status::IoError("holds " + std::to_string(available) + " bytes, not one journal");
  }
  if (std::memcmp(data, kJournalRunTag.data(), kJournalTagSize) != 0) {
    return Status::IoError("is not a journal of this program");
  }
  const size_t name_length = decode_fixed16(data + kJournalBulletinNameLengthOffset);
  const size_t crc_at = kRunFixedSize + name_length;
  if (name_length == 0 || name_length > kJournalNameLimit || available < crc_at + kJournalCrcSize) {
    return Status::IoError("holds " + std::to_string(available) + " bytes, not one journal");
  }
  if (decode_fixed32(data + crc_at) != crc32_ieee(data, crc_at)) {
    return Status::IoError("fails its checksum");
  }
  const uint8_t* stamp = data + kJournalStampOffset;
  if (stamp[7] != 0 || !all_zero(data + kJournalBulletinNameLengthOffset + 2, 2)) {
    return Status::IoError("has flags this program does not know");
  }
  run->board = decode_identity(data + kJournalBoardDeviceOffset);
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
  *size = crc_at + kJournalCrcSize;
  return Status::Ok();
}

Status unknown_lines() { return Status::IoError("has lines this program does not know"); }

// A batch record's body, checked whole.
Status decode_batch(const uint8_t* body, size_t size, JournalBatch* batch) {
  if (size < kJournalBatchFixedSize) return Status::IoError("holds a batch record cut short");
  const uint64_t filed = decode_fixed32(body + kJournalFiledCountOffset);
  const uint64_t documents = decode_fixed32(body + kJournalDocumentCountOffset);
  const uint64_t blocks = decode_fixed32(body + kJournalBlockCountOffset);
  if (!all_zero(body + kJournalBlockCountOffset + 4, 4)) {
    return Status::IoError("has flags this program does not know");
  }
  if (size != kJournalBatchFixedSize + filed * kJournalFiledLineSize +
                  documents * kJournalDocumentSize + blocks * kJournalBlockSize) {
    return Status::IoError("holds a batch record of the wrong length");
  }
  *batch = JournalBatch();
  batch->filed_before = static_cast<int64_t>(decode_fixed64(body + kJournalFiledBeforeOffset));
  batch->next_line = static_cast<int64_t>(decode_fixed64(body + kJournalNextLineOffset));
  batch->new_database = decode_identity(body + kJournalDatabaseDeviceOffset);
  if (batch->filed_before < 1 || batch->next_line <= batch->filed_before) return unknown_lines();
  const uint8_t* at = body + kJournalBatchFixedSize;
  int64_t last = batch->filed_before - 1;
  for (uint64_t i = 0; i < filed; ++i, at += kJournalFiledLineSize) {
    const int64_t line = static_cast<int64_t>(decode_fixed64(at));
    if (line <= last || line >= kJournalAllFiled) return unknown_lines();
    batch->filed_lines.push_back(line);
    last = line;
  }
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
    if ((flags & ~(kJournalEndOfTextCut | kJournalAbsent)) != 0 ||
        !all_zero(at + kJournalDocumentFlagsOffset + 1, 3)) {
      return Status::IoError("has flags this program does not know");
    }
    document.end_of_text_cut = (flags & kJournalEndOfTextCut) != 0;
    document.absent = (flags & kJournalAbsent) != 0;
    document.file = decode_identity(at + kJournalDocumentDeviceOffset);
    document.length_before = decode_fixed64(at + kJournalDocumentBeforeOffset);
    if (document.absent && (document.end_of_text_cut || document.length_before != 0)) {
      return Status::IoError("says a document that was not there had bytes");
    }
    batch->documents.push_back(std::move(document));
  }
  last = batch->filed_before - 1;
  for (uint64_t i = 0; i < blocks; ++i, at += kJournalBlockSize) {
    JournalBlock block;
    block.line = static_cast<int64_t>(decode_fixed64(at + kJournalBlockLineOffset));
    block.length = decode_fixed64(at + kJournalBlockLengthOffset);
    block.document = decode_fixed32(at + kJournalBlockDocumentOffset);
    if (block.line <= last || block.line >= batch->next_line) return unknown_lines();
    // No block is longer than a journal's reach: its bytes are counted.
    if (block.length == 0 || block.length > (uint64_t{1} << 62) || block.document >= documents) {
      return Status::IoError("holds a block this program does not know");
    }
    batch->blocks.push_back(block);
    last = block.line;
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
    crc_ = crc32_ieee(crc_, piece_ + counted_, used_ - counted_);
    counted_ = used_;
    uint8_t* room = nullptr;
    ORBNOTE_RETURN_IF_ERROR(next(kJournalCrcSize, &room));
    encode_fixed32(room, crc_);
    counted_ = used_;
    return flush();
  }

 private:
  Status flush() {
    crc_ = crc32_ieee(crc_, piece_ + counted_, used_ - counted_);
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

bool JournalRun::same_bulletin(const JournalRun& other) const {
  // The file decides, not its spelling ("b.txt", "./b.txt").
  return board.same_file(other.board) && bulletin.same_file(other.bulletin) &&
         bulletin.size == other.bulletin.size && bulletin.modified_ns == other.bulletin.modified_ns;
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
  const size_t body = kJournalBatchFixedSize + batch.filed_lines.size() * kJournalFiledLineSize +
                      batch.documents.size() * kJournalDocumentSize +
                      batch.blocks.size() * kJournalBlockSize;
  encode_fixed32(at + kJournalRecordLengthOffset, static_cast<uint32_t>(body));
  uint8_t* fixed = at + kJournalRecordBodyOffset;
  encode_fixed64(fixed + kJournalFiledBeforeOffset, static_cast<uint64_t>(batch.filed_before));
  encode_fixed64(fixed + kJournalNextLineOffset, static_cast<uint64_t>(batch.next_line));
  encode_identity(fixed + kJournalDatabaseDeviceOffset, batch.new_database);
  encode_fixed32(fixed + kJournalFiledCountOffset, static_cast<uint32_t>(batch.filed_lines.size()));
  encode_fixed32(fixed + kJournalDocumentCountOffset,
                 static_cast<uint32_t>(batch.documents.size()));
  encode_fixed32(fixed + kJournalBlockCountOffset, static_cast<uint32_t>(batch.blocks.size()));
  for (int64_t line : batch.filed_lines) {
    ORBNOTE_RETURN_IF_ERROR(pieces->next(kJournalFiledLineSize, &at));
    encode_fixed64(at, static_cast<uint64_t>(line));
  }
  for (const JournalDocument& document : batch.documents) {
    ORBNOTE_RETURN_IF_ERROR(pieces->next(kJournalDocumentSize, &at));
    const std::string name = document.name();
    std::memcpy(at, name.data(), std::min(name.size(), kJournalDocumentNameSize));
    at[kJournalDocumentFlagsOffset] =
        static_cast<uint8_t>((document.end_of_text_cut ? kJournalEndOfTextCut : 0) |
                             (document.absent ? kJournalAbsent : 0));
    encode_identity(at + kJournalDocumentDeviceOffset, document.file);
    encode_fixed64(at + kJournalDocumentBeforeOffset, document.length_before);
  }
  for (const JournalBlock& block : batch.blocks) {
    ORBNOTE_RETURN_IF_ERROR(pieces->next(kJournalBlockSize, &at));
    encode_fixed64(at + kJournalBlockLineOffset, static_cast<uint64_t>(block.line));
    encode_fixed64(at + kJournalBlockLengthOffset, block.length);
    encode_fixed32(at + kJournalBlockDocumentOffset, block.document);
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

Status decode_journal(const uint8_t* data, size_t size, JournalContents* contents) {
  *contents = JournalContents();
  size_t at = 0;
  ORBNOTE_RETURN_IF_ERROR(decode_run(data, size, &contents->run, &at));
  contents->whole_size = at;
  for (;;) {
    // A record cut short, or bytes that are none, end the records: a power
    // cut keeps a prefix of what was appended.
    if (size - at < kJournalRecordBodyOffset + kJournalCrcSize) break;
    const uint8_t* record = data + at;
    const size_t body = decode_fixed32(record + kJournalRecordLengthOffset);
    if (body > kJournalRecordLimit ||
        size - at - kJournalRecordBodyOffset - kJournalCrcSize < body) {
      break;
    }
    const size_t crc_at = kJournalRecordBodyOffset + body;
    if (decode_fixed32(record + crc_at) != crc32_ieee(record, crc_at)) break;
    const uint8_t* content = record + kJournalRecordBodyOffset;
    if (std::memcmp(record, kJournalBatchTag.data(), kJournalTagSize) == 0) {
      ORBNOTE_RETURN_IF_ERROR(decode_batch(content, body, &contents->batch));
      contents->has_batch = true;
    } else if (std::memcmp(record, kJournalDatabaseTag.data(), kJournalTagSize) == 0) {
      if (body != kJournalDatabaseBodySize || !contents->has_batch) {
        return Status::IoError("holds a database record this program does not know");
      }
      contents->batch.new_database = decode_identity(content);
    } else {
      return Status::IoError("holds a record this program does not know");
    }
    at += crc_at + kJournalCrcSize;
    contents->whole_size = at;
  }
  return Status::Ok();
}

std::string stamp_line_on_disk(const RunStamp& stamp) {
  std::string text;
  for (char c : format_run_stamp(stamp)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

}  // namespace orbnote
