#include "documents/journal.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/board_files.h"
#include "common/coding.h"
#include "common/crc32.h"
#include "common/format.h"
#include "platform/process.h"

namespace orbnote {
namespace {

constexpr char kEndOfText = '\x1a';
constexpr size_t kMaxDocumentDigits = 5;
constexpr size_t kRunFixedSize = kJournalBulletinNameOffset;
// The longest journal a run writes, and one byte more to tell a longer file.
constexpr size_t kJournalLimit =
    kJournalRecordSize + kRunFixedSize + kJournalNameLimit + kJournalRunCrcSize + 1;

Status damaged(JournalFinding* finding, std::string problem) {
  finding->kind = JournalFinding::Kind::kDamaged;
  finding->problem = std::move(problem);
  finding->document = platform::File();
  return Status::Ok();
}

void encode_identity(uint8_t* out, const platform::FileFacts& facts) {
  encode_fixed64(out, facts.device);
  encode_fixed64(out + 8, facts.inode);
}

platform::FileFacts decode_identity(const uint8_t* in) {
  platform::FileFacts facts;
  facts.device = decode_fixed64(in);
  facts.inode = decode_fixed64(in + 8);
  return facts;
}

Status decode_run(const uint8_t* data, size_t size, JournalRun* run) {
  if (size < kRunFixedSize + kJournalRunCrcSize ||
      std::memcmp(data, kJournalRunTag.data(), kJournalRunTagSize) != 0) {
    return Status::IoError("is not a journal record");
  }
  const size_t name_length = decode_fixed16(data + kJournalBulletinNameLengthOffset);
  if (name_length == 0 || name_length > kJournalNameLimit ||
      size != kRunFixedSize + name_length + kJournalRunCrcSize) {
    return Status::IoError("holds " + std::to_string(kJournalRecordSize + size) +
                           " bytes, not one journal");
  }
  const size_t crc_at = kRunFixedSize + name_length;
  if (decode_fixed32(data + crc_at) != crc32_ieee(data, crc_at)) {
    return Status::IoError("fails its checksum");
  }
  const uint8_t* stamp = data + kJournalStampOffset;
  if (stamp[7] != 0 || data[kJournalBulletinNameLengthOffset + 2] != 0 ||
      data[kJournalBulletinNameLengthOffset + 3] != 0) {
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
  return Status::Ok();
}

// "lines 1 to 4,210 were filed ..." as the run that finishes a stopped run
// of the same bulletin says it.
std::string describe_resume(const JournalRun& run, int64_t filed_before, bool done) {
  std::string text = escaped(run.bulletin_name) + ": ";
  if (filed_before == kJournalAllFiled) return text + "every block was filed by a run that stopped";
  const std::string from = done ? "; filing from line " : "; would file from line ";
  if (filed_before <= 1) return text + "a run that stopped filed none of its blocks" + from + "1";
  return text + "lines 1 to " + grouped(static_cast<uint64_t>(filed_before - 1)) +
         " were filed by a run that stopped" + from + grouped(static_cast<uint64_t>(filed_before));
}

// What a run of another bulletin says of the stopped run's blocks it leaves.
std::string describe_left(const JournalRun& run, int64_t filed_before) {
  std::string text = escaped(run.bulletin_name) + ": a run of it stopped";
  if (filed_before == kJournalAllFiled) return text + " after filing every block";
  if (filed_before <= 1) return text + " before it filed a block: none of its blocks were filed";
  return text + ": its blocks from line " + grouped(static_cast<uint64_t>(filed_before)) +
         " on were not filed";
}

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

namespace {

// The CRC is affine in the bytes it covers: a record's CRC is an earlier
// record's, XOR for each byte that differs the effect of the difference at
// its offset (the CRC register it leaves, followed by zeros to the end of
// the covered bytes). So a run's next record costs one lookup per byte of
// a field that changed, up to its last byte that did, not a pass over all.
struct RecordDeltaTables {
  uint32_t at[kJournalCrcOffset][256];
  constexpr RecordDeltaTables() : at() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = kCrc32.table[0][b];
      for (size_t offset = kJournalCrcOffset; offset-- > 0;) {
        at[offset][b] = c;
        c = kCrc32.table[0][c & 0xFF] ^ (c >> 8);
      }
    }
  }
};
constexpr RecordDeltaTables kRecordDeltas;

// Codes every field of `record` but the CRC into `out`.
void encode_journal_fields(const JournalRecord& record, uint8_t out[kJournalRecordSize]) {
  std::memset(out, 0, kJournalRecordSize);
  std::memcpy(out + kJournalTagOffset, kJournalTag.data(), kJournalTagSize);
  std::memcpy(out + kJournalNameOffset, record.document.data(),
              std::min(record.document.size(), kJournalNameSize));
  encode_identity(out + kJournalDeviceOffset, record.document_file);
  encode_fixed64(out + kJournalBeforeOffset, record.length_before);
  encode_fixed64(out + kJournalAfterOffset, record.length_after);
  encode_fixed64(out + kJournalBlockLineOffset, static_cast<uint64_t>(record.block_line));
  encode_fixed64(out + kJournalFiledBeforeOffset, static_cast<uint64_t>(record.filed_before));
  encode_identity(out + kJournalDatabaseDeviceOffset, record.new_database);
  out[kJournalFlagsOffset] = record.end_of_text_cut ? kJournalEndOfTextCut : 0;
}

}  // namespace

void encode_journal_record(const JournalRecord& record, uint8_t out[kJournalRecordSize]) {
  encode_journal_fields(record, out);
  encode_fixed32(out + kJournalCrcOffset, crc32_ieee(out, kJournalCrcOffset));
}

void encode_journal_run(const JournalRun& run, std::string* out) {
  const size_t name_length = std::min(run.bulletin_name.size(), kJournalNameLimit);
  std::vector<uint8_t> bytes(kRunFixedSize + name_length + kJournalRunCrcSize, 0);
  uint8_t* data = bytes.data();
  std::memcpy(data, kJournalRunTag.data(), kJournalRunTagSize);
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

Status decode_journal(const uint8_t* data, size_t size, JournalRecord* record, JournalRun* run) {
  if (size < kJournalRecordSize + kRunFixedSize + kJournalRunCrcSize || size >= kJournalLimit) {
    return Status::IoError("holds " + std::to_string(size) + " bytes, not one journal");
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
  ORBNOTE_RETURN_IF_ERROR(decode_run(data + kJournalRecordSize, size - kJournalRecordSize, run));
  record->document = std::move(document);
  record->document_file = decode_identity(data + kJournalDeviceOffset);
  record->length_before = decode_fixed64(data + kJournalBeforeOffset);
  record->length_after = decode_fixed64(data + kJournalAfterOffset);
  record->block_line = static_cast<int64_t>(decode_fixed64(data + kJournalBlockLineOffset));
  record->filed_before = static_cast<int64_t>(decode_fixed64(data + kJournalFiledBeforeOffset));
  record->new_database = decode_identity(data + kJournalDatabaseDeviceOffset);
  record->end_of_text_cut = (flags & kJournalEndOfTextCut) != 0;
  if (record->block_line < 1 || record->filed_before < 0 ||
      (record->filed_before != 0 && record->filed_before <= record->block_line)) {
    return Status::IoError("has lines this program does not know");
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

bool JournalFinding::block_whole() const {
  return record.length_after != kJournalLengthUnknown && document_length >= record.length_after;
}

int64_t JournalFinding::filed_before() const {
  return block_whole() && record.filed_before != 0 ? record.filed_before : record.block_line;
}

Status examine_journal(platform::Board& board, JournalFinding* finding) {
  *finding = JournalFinding();
  // Most runs find none: asked without an open.
  if (!platform::name_exists(board.dir().path(kJournalName))) return Status::Ok();
  platform::File journal;
  bool symbolic_link = false;
  Status status = board.open_regular(kJournalName, &journal, &symbolic_link);
  if (symbolic_link) return damaged(finding, "is a symbolic link");
  if (status.is_not_found()) return Status::Ok();
  ORBNOTE_RETURN_IF_ERROR(status);
  std::vector<uint8_t> bytes(kJournalLimit);
  size_t size = 0;
  for (;;) {
    size_t got = 0;
    ORBNOTE_RETURN_IF_ERROR(
        journal.read(reinterpret_cast<char*>(bytes.data()) + size, bytes.size() - size, &got));
    if (got == 0) break;
    size += got;
    if (size == bytes.size()) break;
  }
  (void)journal.close();
  status = decode_journal(bytes.data(), size, &finding->record, &finding->run);
  if (!status.ok()) return damaged(finding, status.message());

  platform::FileFacts here;
  ORBNOTE_RETURN_IF_ERROR(board.facts(&here));
  if (!here.same_file(finding->run.board)) {
    return damaged(finding, "belongs to another board directory");
  }
  const JournalRecord& record = finding->record;
  const std::string& name = record.document;
  platform::File& document = finding->document;
  status = board.open_repair(name, &document, &symbolic_link);
  if (symbolic_link) return damaged(finding, "names " + name + ", which is a symbolic link");
  if (status.is_not_found()) {
    // A new document that never reached the disk holds nothing to cut.
    if (record.length_before != 0) return damaged(finding, "names " + name + ", not on the board");
    finding->kind = JournalFinding::Kind::kNothingToCut;
    return Status::Ok();
  }
  if (status.is_not_regular()) return damaged(finding, "names " + name + ", not a regular file");
  // Neither read nor cut: the run stops and the journal stays.
  ORBNOTE_RETURN_IF_ERROR(status);
  platform::FileFacts facts;
  ORBNOTE_RETURN_IF_ERROR(document.facts(&facts));
  if (!facts.same_file(record.document_file)) {
    return damaged(finding, "names " + name + ", but that is another file than its run wrote");
  }
  finding->document_length = facts.size;
  const uint64_t length = facts.size;
  if (length < record.length_before) {
    return damaged(finding, "says " + name + " had " + grouped(record.length_before) +
                                " bytes before its block, but it holds " + grouped(length));
  }
  if (finding->block_whole() || (length == record.length_before && !record.end_of_text_cut)) {
    finding->kind = JournalFinding::Kind::kNothingToCut;
    finding->document = platform::File();
    return Status::Ok();
  }
  // Only the stopped run's own bytes go: what follows the recorded length
  // begins as its stamp line does.
  const std::string stamp = stamp_line_on_disk(finding->run.stamp);
  const size_t look =
      static_cast<size_t>(std::min<uint64_t>(length - record.length_before, stamp.size()));
  std::string found(look, '\0');
  size_t got = 0;
  if (look > 0) {
    ORBNOTE_RETURN_IF_ERROR(document.read_at(record.length_before, found.data(), look, &got));
  }
  if (record.end_of_text_cut && look == 1 && got == 1 && found[0] == kEndOfText) {
    // The Ctrl-Z the run meant to take off is still there: nothing began.
    finding->kind = JournalFinding::Kind::kNothingToCut;
    finding->document = platform::File();
    return Status::Ok();
  }
  if (got != look || stamp.compare(0, look, found) != 0) {
    return damaged(finding, "says " + name + " holds a block of its run after " +
                                grouped(record.length_before) + " bytes, but it does not");
  }
  finding->kind = JournalFinding::Kind::kCutBack;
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

Status repair_stopped_run(platform::Board& board, const JournalRun& run, std::ostream& err,
                          RunObserver* observer, StoppedRun* stopped) {
  *stopped = StoppedRun();
  JournalFinding finding;
  ORBNOTE_RETURN_IF_ERROR(examine_journal(board, &finding));
  if (finding.kind == JournalFinding::Kind::kNone) return Status::Ok();
  const bool done = board.changes_files();
  if (finding.kind == JournalFinding::Kind::kDamaged) {
    err << "orbnote: " << board.dir().path(kJournalName) << ' ' << escaped(finding.problem)
        << (done ? ": no document touched, the journal deleted\n"
                 : ": no document would be touched, the journal deleted\n");
    err.flush();
    return board.remove_journal();
  }
  const JournalRecord& record = finding.record;
  const bool same = finding.run.same_bulletin(run);
  const int64_t filed_before = finding.filed_before();
  // A stop that comes during the repair waits for its report: the journal
  // stays until the line is out, and the next run repairs from it again.
  platform::StopRequestsHeld held;
  if (finding.kind == JournalFinding::Kind::kCutBack) {
    platform::File& document = finding.document;
    ORBNOTE_RETURN_IF_ERROR(board.truncate(record.document, &document, record.length_before));
    if (record.end_of_text_cut) {
      ORBNOTE_RETURN_IF_ERROR(document.write_at(record.length_before, &kEndOfText, 1));
    }
    // The document is whole on the disk before the journal that says how
    // to make it whole goes.
    ORBNOTE_RETURN_IF_ERROR(board.sync_document(record.document, &document));
    ORBNOTE_RETURN_IF_ERROR(document.close());
    if (!same) err << "orbnote: " << describe_cut_back(finding, done) << '\n';
    if (observer) observer->stopped_block_found(describe_cut_back(finding, false));
  }
  if (same) {
    err << "orbnote: " << describe_resume(finding.run, filed_before, done) << '\n';
    err.flush();
    stopped->found = true;
    stopped->stamp = finding.run.stamp;
    stopped->filed_before = filed_before;
    stopped->new_database = record.new_database;
    stopped->record = record;
    return Status::Ok();
  }
  if (filed_before != kJournalAllFiled || record.new_database.inode != 0) {
    err << "orbnote: " << describe_left(finding.run, filed_before) << '\n';
  }
  err.flush();
  return board.remove_journal();
}

void BlockJournal::seal(const JournalRecord& record) {
  encode_journal_record(record, bytes_);
  crc_ = decode_fixed32(bytes_ + kJournalCrcOffset);
  for (size_t i = 0; i < kFields; ++i) {
    fields_[i] = decode_fixed64(bytes_ + kJournalDeviceOffset + 8 * i);
  }
  sealed_ = true;
}

void BlockJournal::set_field(size_t offset, uint64_t value) {
  uint64_t& field = fields_[(offset - kJournalDeviceOffset) / 8];
  uint64_t delta = field ^ value;
  if (delta == 0) return;
  field = value;
  encode_fixed64(bytes_ + offset, value);
  for (size_t at = offset; delta != 0; ++at, delta >>= 8) {
    crc_ ^= kRecordDeltas.at[at][delta & 0xFF];
  }
}

void BlockJournal::set_name(std::string_view document) {
  uint8_t name[kJournalNameSize] = {};
  std::memcpy(name, document.data(), std::min(document.size(), kJournalNameSize));
  uint8_t* old = bytes_ + kJournalNameOffset;
  for (size_t i = 0; i < kJournalNameSize; ++i) {
    crc_ ^= kRecordDeltas.at[kJournalNameOffset + i][static_cast<uint8_t>(old[i] ^ name[i])];
  }
  std::memcpy(old, name, kJournalNameSize);
}

Status BlockJournal::write_record() {
  encode_fixed32(bytes_ + kJournalCrcOffset, crc_);
  return file_.write_at(0, reinterpret_cast<const char*>(bytes_), kJournalRecordSize);
}

Status BlockJournal::begin_block(std::string_view document,
                                 const platform::FileFacts& document_file, uint64_t length_before,
                                 bool end_of_text_cut, int64_t block_line) {
  const bool first = !file_.is_open();
  if (first) ORBNOTE_RETURN_IF_ERROR(board_.open_journal(&file_));
  // The last block's note goes: from here on the record names this one.
  platform::clear_stop_note();
  note_waiting_ = false;
  if (!sealed_) {
    JournalRecord record;
    record.document.assign(document.data(), document.size());
    record.document_file = document_file;
    record.length_before = length_before;
    record.block_line = block_line;
    record.end_of_text_cut = end_of_text_cut;
    seal(record);
  } else {
    set_name(document);
    set_field(kJournalDeviceOffset, document_file.device);
    set_field(kJournalFileNumberOffset, document_file.inode);
    set_field(kJournalBeforeOffset, length_before);
    set_field(kJournalAfterOffset, kJournalLengthUnknown);
    set_field(kJournalBlockLineOffset, static_cast<uint64_t>(block_line));
    set_field(kJournalFiledBeforeOffset, 0);
    const uint8_t flags = end_of_text_cut ? kJournalEndOfTextCut : 0;
    crc_ ^= kRecordDeltas.at[kJournalFlagsOffset][bytes_[kJournalFlagsOffset] ^ flags];
    bytes_[kJournalFlagsOffset] = flags;
  }
  if (!first) return write_record();
  // The journal reaches the disk before the first byte it protects. One
  // that cannot be made protects nothing yet: unless it is a stopped run's,
  // it goes.
  Status status = make_durable();
  if (!status.ok() && !taken_over_) {
    (void)file_.close();
    (void)board_.remove_journal();
  }
  return status;
}

Status BlockJournal::make_durable() {
  std::string run;
  encode_journal_run(run_, &run);
  ORBNOTE_RETURN_IF_ERROR(file_.write_at(kJournalRecordSize, run.data(), run.size()));
  ORBNOTE_RETURN_IF_ERROR(file_.truncate(kJournalRecordSize + run.size()));
  ORBNOTE_RETURN_IF_ERROR(write_record());
  // The journal's own sync, cheaper than a sync of the whole file system,
  // which would also write out what others left dirty. On the journalling
  // file systems a board lives on, the sync of a new file commits its
  // directory entry with it.
  return sync();
}

void BlockJournal::note_whole(uint64_t length_after, int64_t filed_before) {
  if (!file_.is_open()) return;
  set_field(kJournalAfterOffset, length_after);
  set_field(kJournalFiledBeforeOffset, static_cast<uint64_t>(filed_before));
  encode_fixed32(bytes_ + kJournalCrcOffset, crc_);
  note_waiting_ = true;
  platform::set_stop_note(file_, bytes_, kJournalRecordSize);
}

Status BlockJournal::write_note() {
  if (!file_.is_open() || !note_waiting_) return Status::Ok();
  note_waiting_ = false;
  return file_.write_at(0, reinterpret_cast<const char*>(bytes_), kJournalRecordSize);
}

Status BlockJournal::block_whole(uint64_t length_after, int64_t filed_before) {
  if (!file_.is_open()) return Status::Ok();
  // The note is older than this record.
  platform::clear_stop_note();
  note_waiting_ = false;
  set_field(kJournalAfterOffset, length_after);
  set_field(kJournalFiledBeforeOffset, static_cast<uint64_t>(filed_before));
  return write_record();
}

Status BlockJournal::database_written(const platform::FileFacts& new_database) {
  if (!is_open()) return Status::Ok();
  // A journal taken over, this run's blocks none: the stopped run's record
  // goes on, naming the new database too.
  if (!file_.is_open()) ORBNOTE_RETURN_IF_ERROR(board_.open_journal(&file_));
  platform::clear_stop_note();
  note_waiting_ = false;
  if (!sealed_) return Status::Ok();
  set_field(kJournalDatabaseDeviceOffset, new_database.device);
  set_field(kJournalDatabaseFileNumberOffset, new_database.inode);
  return write_record();
}

Status BlockJournal::sync() {
  return file_.is_open() ? board_.sync_document(kJournalName, &file_) : Status::Ok();
}

Status BlockJournal::remove() {
  if (!file_.is_open() && !taken_over_) return Status::Ok();
  platform::clear_stop_note();
  (void)file_.close();
  taken_over_ = false;
  return board_.remove_journal();
}

}  // namespace orbnote
