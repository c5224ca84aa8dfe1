#include "documents/journal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/board_files.h"
#include "common/coding.h"
#include "common/crc32.h"
#include "common/format.h"
#include "platform/process.h"

namespace orbnote {
namespace {

constexpr char kEndOfText = '\x1a';
constexpr size_t kMaxDocumentDigits = 5;

// A block's record differs from a fixed one (the tag, no name, length 0
// before, the length after unknown) only in the bytes of its name and of
// its length before, and the CRC is affine in the bytes it covers: the
// record's CRC is the fixed record's, XOR for each of those bytes its own
// effect at its offset (the CRC register it leaves, followed by zeros to
// the end of the covered bytes). So a block's checksum takes one lookup per
// byte of those fields, and the same record once its block is whole one
// lookup per byte of the length after.
constexpr size_t kBlockFieldsBegin = kJournalNameOffset;
constexpr size_t kBlockFieldsEnd = kJournalAfterOffset;
constexpr size_t kAfterFieldEnd = kJournalFlagsOffset;

struct BlockFieldTables {
  uint32_t at[kAfterFieldEnd - kBlockFieldsBegin][256];
  uint32_t fixed[2];           // the fixed record's CRC, by the Ctrl-Z flag
  uint32_t unknown_after = 0;  // the effect of the length after's all ones
  constexpr BlockFieldTables() : at(), fixed() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = kCrc32.table[0][b];
      for (size_t offset = kJournalCrcOffset; offset-- > kBlockFieldsBegin;) {
        if (offset < kAfterFieldEnd) at[offset - kBlockFieldsBegin][b] = c;
        c = kCrc32.table[0][c & 0xFF] ^ (c >> 8);
      }
    }
    for (size_t offset = kJournalAfterOffset; offset < kAfterFieldEnd; ++offset) {
      unknown_after ^= at[offset - kBlockFieldsBegin][0xFF];
    }
    for (int flag = 0; flag < 2; ++flag) {
      uint8_t record[kJournalCrcOffset] = {};
      for (size_t i = 0; i < kJournalTagSize; ++i) record[i] = static_cast<uint8_t>(kJournalTag[i]);
      for (size_t i = 0; i < 8; ++i) record[kJournalAfterOffset + i] = 0xFF;
      record[kJournalFlagsOffset] = flag == 0 ? 0 : kJournalEndOfTextCut;
      uint32_t c = 0xFFFFFFFFU;
      for (uint8_t byte : record) c = kCrc32.table[0][(c ^ byte) & 0xFF] ^ (c >> 8);
      fixed[flag] = c ^ 0xFFFFFFFFU;
    }
  }
};
constexpr BlockFieldTables kBlockFields;

// The XOR of the effects of the block fields' bytes `fields`, one lookup each.
template <size_t... kIndex>
uint32_t block_field_effects(const uint8_t* fields, std::index_sequence<kIndex...>) {
  return (kBlockFields.at[kIndex][fields[kIndex]] ^ ...);
}

// The XOR of the effects of the length after's bytes `after`.
template <size_t... kIndex>
uint32_t after_field_effects(const uint8_t* after, std::index_sequence<kIndex...>) {
  return (kBlockFields.at[kJournalAfterOffset - kBlockFieldsBegin + kIndex][after[kIndex]] ^ ...);
}

Status damaged(JournalFinding* finding, std::string problem) {
  finding->kind = JournalFinding::Kind::kDamaged;
  finding->problem = std::move(problem);
  return Status::Ok();
}

}  // namespace

bool is_document_name(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == 0 || dot > kMaxDocumentDigits || name.substr(dot) != ".SAT") return false;
  if (name[0] == '0') return false;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

void encode_journal_record(const JournalRecord& record, uint8_t out[kJournalRecordSize]) {
  std::memset(out, 0, kJournalRecordSize);
  std::memcpy(out + kJournalTagOffset, kJournalTag.data(), kJournalTagSize);
  std::memcpy(out + kJournalNameOffset, record.document.data(),
              std::min(record.document.size(), kJournalNameSize));
  encode_fixed64(out + kJournalBeforeOffset, record.length_before);
  encode_fixed64(out + kJournalAfterOffset, record.length_after);
  out[kJournalFlagsOffset] = record.end_of_text_cut ? kJournalEndOfTextCut : 0;
  encode_fixed32(out + kJournalCrcOffset, crc32_ieee(out, kJournalCrcOffset));
}

Status decode_journal_record(const uint8_t* data, size_t size, JournalRecord* record) {
  if (size != kJournalRecordSize) {
    return Status::IoError("holds " + std::to_string(size) + " bytes, not one record of " +
                           std::to_string(kJournalRecordSize));
  }
  if (std::memcmp(data + kJournalTagOffset, kJournalTag.data(), kJournalTagSize) != 0) {
    return Status::IoError("is not a journal record");
  }
  if (decode_fixed32(data + kJournalCrcOffset) != crc32_ieee(data, kJournalCrcOffset)) {
    return Status::IoError("fails its checksum");
  }
  const char* name = reinterpret_cast<const char*>(data + kJournalNameOffset);
  const size_t length = strnlen(name, kJournalNameSize);
  std::string document(name, length);
  bool padded = true;
  for (size_t i = length; i < kJournalNameSize; ++i) padded = padded && name[i] == '\0';
  if (!padded || !is_document_name(document)) {
    return Status::IoError("names no document of this board");
  }
  const uint8_t flags = data[kJournalFlagsOffset];
  if ((flags & ~kJournalEndOfTextCut) != 0 || data[kJournalFlagsOffset + 1] != 0 ||
      data[kJournalFlagsOffset + 2] != 0 || data[kJournalFlagsOffset + 3] != 0) {
    return Status::IoError("has flags this program does not know");
  }
  record->document = std::move(document);
  record->length_before = decode_fixed64(data + kJournalBeforeOffset);
  record->length_after = decode_fixed64(data + kJournalAfterOffset);
  record->end_of_text_cut = (flags & kJournalEndOfTextCut) != 0;
  return Status::Ok();
}

Status examine_journal(const platform::Board& board, JournalFinding* finding) {
  *finding = JournalFinding();
  // Most runs find none: asked without an open.
  if (!platform::name_exists(board.dir().path(kJournalName))) return Status::Ok();
  platform::File journal;
  bool symbolic_link = false;
  Status status = board.open_regular(kJournalName, &journal, &symbolic_link);
  if (symbolic_link) return damaged(finding, "is a symbolic link");
  if (status.is_not_found()) return Status::Ok();
  ORBNOTE_RETURN_IF_ERROR(status);
  // One byte more than a record, to tell a longer file.
  uint8_t bytes[kJournalRecordSize + 1];
  size_t size = 0;
  for (;;) {
    size_t got = 0;
    ORBNOTE_RETURN_IF_ERROR(
        journal.read(reinterpret_cast<char*>(bytes) + size, sizeof bytes - size, &got));
    if (got == 0) break;
    size += got;
    if (size == sizeof bytes) break;
  }
  (void)journal.close();
  status = decode_journal_record(bytes, size, &finding->record);
  if (!status.ok()) return damaged(finding, status.message());

  const JournalRecord& record = finding->record;
  platform::File document;
  status = platform::File::open_read_regular(board.dir().path(record.document), &document);
  if (status.is_not_found())
    return damaged(finding, "names " + record.document + ", not on the board");
  if (!status.ok()) {
    return damaged(
        finding, "names " + record.document + ", which cannot be read (" + status.message() + ")");
  }
  ORBNOTE_RETURN_IF_ERROR(document.size(&finding->document_length));
  const uint64_t length = finding->document_length;
  if (length < record.length_before) {
    return damaged(finding, "says " + record.document + " had " + grouped(record.length_before) +
                                " bytes before its block, but it holds " + grouped(length));
  }
  const bool whole = record.length_after != kJournalLengthUnknown && length >= record.length_after;
  const bool cut = !whole && (length > record.length_before || record.end_of_text_cut);
  finding->kind = cut ? JournalFinding::Kind::kCutBack : JournalFinding::Kind::kNothingToCut;
  return Status::Ok();
}

std::string describe_cut_back(const JournalFinding& finding, bool done) {
  std::string text = finding.record.document + ": ";
  const uint64_t removed = finding.removed_bytes();
  if (removed == 0) {
    // The block never got a byte; only its Ctrl-Z was taken off.
    text += done ? "put back" : "would put back";
    text += " the Ctrl-Z that a stopped run took off";
    return text;
  }
  text += done ? "removed " : "would remove ";
  text += grouped(removed);
  text += removed == 1 ? " byte" : " bytes";
  text += " of a block that a stopped run left";
  return text;
}

Status repair_stopped_block(platform::Board& board, std::ostream& err, RunObserver* observer) {
  JournalFinding finding;
  ORBNOTE_RETURN_IF_ERROR(examine_journal(board, &finding));
  if (finding.kind == JournalFinding::Kind::kNone) return Status::Ok();
  const JournalRecord& record = finding.record;
  if (finding.kind == JournalFinding::Kind::kCutBack) {
    {
      platform::StopRequestsHeld held;
      platform::File document;
      ORBNOTE_RETURN_IF_ERROR(board.open_append(record.document, &document));
      ORBNOTE_RETURN_IF_ERROR(board.truncate(record.document, &document, record.length_before));
      if (record.end_of_text_cut) ORBNOTE_RETURN_IF_ERROR(document.write(&kEndOfText, 1));
      // The document is whole on the disk before the journal that says how
      // to make it whole goes.
      ORBNOTE_RETURN_IF_ERROR(document.sync());
      ORBNOTE_RETURN_IF_ERROR(document.close());
    }
    err << "orbnote: " << describe_cut_back(finding, true) << '\n';
    if (observer) observer->stopped_block_found(describe_cut_back(finding, false));
  } else if (finding.kind == JournalFinding::Kind::kDamaged) {
    err << "orbnote: " << board.dir().path(kJournalName) << ' ' << finding.problem
        << ": no document touched, the journal deleted\n";
  }
  err.flush();
  return board.remove_journal();
}

Status BlockJournal::begin_block(std::string_view document, uint64_t length_before,
                                 bool end_of_text_cut) {
  if (!file_.is_open()) ORBNOTE_RETURN_IF_ERROR(board_.open_journal(&file_));
  // The last block's note goes: from here on the record names this one.
  platform::clear_stop_note();
  uint8_t* bytes = bytes_;
  std::memcpy(bytes, kJournalTag.data(), kJournalTagSize);
  std::memset(bytes + kJournalNameOffset, 0, kJournalNameSize);
  std::memcpy(bytes + kJournalNameOffset, document.data(),
              std::min(document.size(), kJournalNameSize));
  encode_fixed64(bytes + kJournalBeforeOffset, length_before);
  encode_fixed64(bytes + kJournalAfterOffset, kJournalLengthUnknown);
  std::memset(bytes + kJournalFlagsOffset, 0, kJournalCrcOffset - kJournalFlagsOffset);
  bytes[kJournalFlagsOffset] = end_of_text_cut ? kJournalEndOfTextCut : 0;
  const uint32_t crc =
      kBlockFields.fixed[end_of_text_cut ? 1 : 0] ^
      block_field_effects(bytes + kBlockFieldsBegin,
                          std::make_index_sequence<kBlockFieldsEnd - kBlockFieldsBegin>());
  encode_fixed32(bytes + kJournalCrcOffset, crc);
  return file_.write_at(0, reinterpret_cast<const char*>(bytes_), kJournalRecordSize);
}

void BlockJournal::prepare_whole(uint64_t length_after) {
  std::memcpy(whole_, bytes_, kJournalRecordSize);
  encode_fixed64(whole_ + kJournalAfterOffset, length_after);
  const uint32_t crc =
      decode_fixed32(bytes_ + kJournalCrcOffset) ^ kBlockFields.unknown_after ^
      after_field_effects(whole_ + kJournalAfterOffset,
                          std::make_index_sequence<kAfterFieldEnd - kJournalAfterOffset>());
  encode_fixed32(whole_ + kJournalCrcOffset, crc);
}

void BlockJournal::note_whole(uint64_t length_after) {
  if (!file_.is_open()) return;
  prepare_whole(length_after);
  platform::set_stop_note(file_, whole_, kJournalRecordSize);
}

Status BlockJournal::block_whole(uint64_t length_after) {
  if (!file_.is_open()) return Status::Ok();
  prepare_whole(length_after);
  return file_.write_at(0, reinterpret_cast<const char*>(whole_), kJournalRecordSize);
}

Status BlockJournal::remove() {
  if (!file_.is_open()) return Status::Ok();
  platform::clear_stop_note();
  (void)file_.close();
  return board_.remove_journal();
}

}  // namespace orbnote
