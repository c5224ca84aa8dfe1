#include "documents/journal.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
// The longest journal a reader takes in: far more than a run writes for the
// largest bulletin it files in one go.
constexpr uint64_t kJournalFileLimit = 256 * 1024 * 1024;

Status damaged(JournalFinding* finding, std::string problem) {
  finding->kind = JournalFinding::Kind::kDamaged;
  finding->problem = std::move(problem);
  finding->cuts.clear();
  return Status::Ok();
}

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

// Reads at most `size` bytes at `offset`, as many as there are.
Status read_fully(platform::File& file, uint64_t offset, char* out, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    size_t n = 0;
    ORBNOTE_RETURN_IF_ERROR(file.read_at(offset + *got, out + *got, size - *got, &n));
    if (n == 0) break;
    *got += n;
  }
  return Status::Ok();
}

// Works out what a batch's document `index` holds now: how many of its
// blocks are whole and, in `*cut`, where a part block after them is cut
// off. Leaves `*cut` empty (no document) when nothing is to be done.
Status examine_document(platform::Board& board, const JournalFinding& finding, size_t index,
                        const std::string& stamp, uint64_t* whole, JournalCut* cut,
                        std::string* problem) {
  const JournalBatch& batch = finding.contents.batch;
  const JournalDocument& document = batch.documents[index];
  const std::string name = document.name();
  *whole = 0;
  *cut = JournalCut();
  platform::File file;
  bool symbolic_link = false;
  Status status = board.open_repair(name, &file, &symbolic_link);
  if (symbolic_link) {
    *problem = "names " + name + ", which is a symbolic link";
    return Status::Ok();
  }
  if (status.is_not_found()) {
    // A new document that never reached the disk holds nothing to cut.
    if (!document.absent && document.length_before != 0) {
      *problem = "names " + name + ", not on the board";
    }
    return Status::Ok();
  }
  if (status.is_not_regular()) {
    *problem = "names " + name + ", not a regular file";
    return Status::Ok();
  }
  // Neither read nor cut: the run stops and the journal stays.
  ORBNOTE_RETURN_IF_ERROR(status);
  platform::FileFacts facts;
  ORBNOTE_RETURN_IF_ERROR(file.facts(&facts));
  if (!document.absent && !document.file.same_file(facts)) {
    *problem = "names " + name + ", but that is another file than its run wrote";
    return Status::Ok();
  }
  const uint64_t before = document.length_before;
  const uint64_t length = facts.size;
  if (length < before) {
    *problem = "says " + name + " had " + grouped(before) +
               " bytes before its block, but it holds " + grouped(length);
    return Status::Ok();
  }
  char last = 0;
  size_t got = 0;
  if (document.end_of_text_cut && length == before + 1) {
    ORBNOTE_RETURN_IF_ERROR(read_fully(file, before, &last, 1, &got));
    // The Ctrl-Z the run meant to take off is still there: nothing began.
    if (got == 1 && last == kEndOfText) return Status::Ok();
  }
  // The whole blocks are those the document holds to their end.
  uint64_t end = before;
  for (const JournalBlock& block : batch.blocks) {
    if (block.document != index) continue;
    if (end + block.length > length) break;
    end += block.length;
    ++*whole;
  }
  const bool put_back = document.end_of_text_cut && *whole == 0;
  if (length == end && !put_back) return Status::Ok();
  // Only the stopped run's own bytes go: what follows the last whole block
  // begins as its stamp line does.
  const size_t look = static_cast<size_t>(std::min<uint64_t>(length - end, stamp.size()));
  std::string found(look, '\0');
  ORBNOTE_RETURN_IF_ERROR(read_fully(file, end, found.data(), look, &got));
  if (got != look || stamp.compare(0, look, found) != 0) {
    *problem = "says " + name + " holds a block of its run after " + grouped(end) +
               " bytes, but it does not";
    return Status::Ok();
  }
  cut->document = name;
  cut->file = facts;
  cut->length = length;
  cut->cut_to = end;
  cut->put_back_end_of_text = put_back;
  return Status::Ok();
}

// The lines of `a` and `b` (each rising) from `from` on, rising.
std::vector<int64_t> merged_from(const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                                 int64_t from) {
  std::vector<int64_t> lines;
  std::merge(std::lower_bound(a.begin(), a.end(), from), a.end(),
             std::lower_bound(b.begin(), b.end(), from), b.end(), std::back_inserter(lines));
  return lines;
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

namespace {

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
  uint64_t journal_size = 0;
  ORBNOTE_RETURN_IF_ERROR(journal.size(&journal_size));
  if (journal_size > kJournalFileLimit) {
    return damaged(finding, "holds " + grouped(journal_size) + " bytes, more than a run writes");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(journal_size));
  size_t size = 0;
  ORBNOTE_RETURN_IF_ERROR(
      read_fully(journal, 0, reinterpret_cast<char*>(bytes.data()), bytes.size(), &size));
  (void)journal.close();
  JournalContents& contents = finding->contents;
  status = decode_journal(bytes.data(), size, &contents);
  if (!status.ok()) return damaged(finding, status.message());
  bytes = std::vector<uint8_t>();

  platform::FileFacts here;
  ORBNOTE_RETURN_IF_ERROR(board.facts(&here));
  if (!here.same_file(contents.run.board)) {
    return damaged(finding, "belongs to another board directory");
  }
  finding->kind = JournalFinding::Kind::kNothingToCut;
  // Made, but its first batch never reached the disk: nothing was filed.
  if (!contents.has_batch) return Status::Ok();
  const JournalBatch& batch = contents.batch;
  const std::string stamp = stamp_line_on_disk(contents.run.stamp);
  std::vector<uint64_t> whole(batch.documents.size(), 0);
  for (size_t i = 0; i < batch.documents.size(); ++i) {
    JournalCut cut;
    std::string problem;
    ORBNOTE_RETURN_IF_ERROR(examine_document(board, *finding, i, stamp, &whole[i], &cut, &problem));
    if (!problem.empty()) return damaged(finding, problem);
    if (!cut.document.empty()) finding->cuts.push_back(std::move(cut));
  }
  if (!finding->cuts.empty()) finding->kind = JournalFinding::Kind::kCutBack;
  // A document's whole blocks are its first ones: the first block of the
  // batch that is not whole is where the filing goes on; the whole ones
  // after it are filed already.
  std::vector<uint64_t> seen(batch.documents.size(), 0);
  std::vector<int64_t> whole_lines;
  finding->filed_before = batch.next_line;
  for (const JournalBlock& block : batch.blocks) {
    if (seen[block.document]++ < whole[block.document]) {
      whole_lines.push_back(block.line);
    } else if (finding->filed_before == batch.next_line) {
      finding->filed_before = block.line;
    }
  }
  finding->filed_lines = merged_from(batch.filed_lines, whole_lines, finding->filed_before);
  return Status::Ok();
}

std::string describe_cut_back(const JournalCut& cut, bool done) {
  std::string text = cut.document + ": ";
  const uint64_t removed = cut.removed_bytes();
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
  const JournalContents& contents = finding.contents;
  const bool same = contents.run.same_bulletin(run);
  // A stop that comes during the repair waits for its report: the journal
  // stays until the lines are out, and the next run repairs from it again.
  platform::StopRequestsHeld held;
  for (const JournalCut& cut : finding.cuts) {
    // The file examined, as it was: the repair cuts no other.
    platform::File document;
    bool symbolic_link = false;
    ORBNOTE_RETURN_IF_ERROR(board.open_repair(cut.document, &document, &symbolic_link));
    platform::FileFacts facts;
    ORBNOTE_RETURN_IF_ERROR(document.facts(&facts));
    if (!facts.same_file(cut.file) || facts.size != cut.length) {
      return Status::IoError("cannot repair " + cut.document +
                             ": it changed while it was examined");
    }
    ORBNOTE_RETURN_IF_ERROR(board.truncate(cut.document, &document, cut.cut_to));
    if (cut.put_back_end_of_text) {
      ORBNOTE_RETURN_IF_ERROR(document.write_at(cut.cut_to, &kEndOfText, 1));
    }
    // The document is whole on the disk before the journal that says how
    // to make it whole goes.
    ORBNOTE_RETURN_IF_ERROR(board.sync_document(cut.document, &document));
    ORBNOTE_RETURN_IF_ERROR(document.close());
    if (!same) err << "orbnote: " << describe_cut_back(cut, done) << '\n';
    if (observer) observer->stopped_block_found(describe_cut_back(cut, false));
  }
  const int64_t filed_before = finding.filed_before;
  const platform::FileFacts& new_database = contents.batch.new_database;
  if (same) {
    err << "orbnote: " << describe_resume(contents.run, filed_before, done) << '\n';
    err.flush();
    stopped->found = true;
    stopped->stamp = contents.run.stamp;
    stopped->filed_before = filed_before;
    stopped->filed_lines = std::move(finding.filed_lines);
    stopped->new_database = new_database;
    stopped->journal_size = contents.whole_size;
    for (const JournalDocument& document : contents.batch.documents) {
      stopped->documents.push_back(document.number);
    }
    return Status::Ok();
  }
  if (filed_before != kJournalAllFiled || new_database.inode != 0) {
    err << "orbnote: " << describe_left(contents.run, filed_before) << '\n';
  }
  err.flush();
  return board.remove_journal();
}

Status BlockJournal::append(const char* data, size_t size) {
  ORBNOTE_RETURN_IF_ERROR(file_.write_at(size_, data, size));
  size_ += size;
  return Status::Ok();
}

Status BlockJournal::write_batch(const JournalBatch& batch) {
  const JournalSink append_piece = [this](const uint8_t* data, size_t size) {
    return append(reinterpret_cast<const char*>(data), size);
  };
  if (!file_.is_open()) {
    ORBNOTE_RETURN_IF_ERROR(board_.open_journal(&file_));
    if (!taken_over_) {
      // A new journal: the run part first, then the record.
      coded_.clear();
      encode_journal_run(run_, &coded_);
      Status status = encode_journal_batch(batch, coded_, append_piece);
      if (status.ok()) status = file_.truncate(size_);
      // The journal's own sync, cheaper than a sync of the whole file
      // system. On the journalling file systems a board lives on, the sync
      // of a new file commits its directory entry with it.
      if (status.ok()) status = sync();
      if (!status.ok()) {
        // A journal that cannot be made protects nothing yet: it goes.
        (void)file_.close();
        size_ = 0;
        (void)board_.remove_journal();
      }
      return status;
    }
  }
  ORBNOTE_RETURN_IF_ERROR(encode_journal_batch(batch, {}, append_piece));
  return sync();
}

Status BlockJournal::database_written(const platform::FileFacts& new_database) {
  if (!is_open()) return Status::Ok();
  // A journal taken over, this run's blocks none: the stopped run's record
  // goes on, naming the new database too.
  if (!file_.is_open()) ORBNOTE_RETURN_IF_ERROR(board_.open_journal(&file_));
  coded_.clear();
  encode_journal_database(new_database, &coded_);
  return append(coded_.data(), coded_.size());
}

Status BlockJournal::sync() {
  return file_.is_open() ? board_.sync_document(kJournalName, &file_) : Status::Ok();
}

Status BlockJournal::remove() {
  if (!file_.is_open() && !taken_over_) return Status::Ok();
  (void)file_.close();
  taken_over_ = false;
  return board_.remove_journal();
}

}  // namespace orbnote
