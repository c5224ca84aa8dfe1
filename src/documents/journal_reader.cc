#include "documents/journal_reader.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "common/board_files.h"
#include "common/crc32.h"
#include "common/format.h"

namespace orbnote {
namespace {

constexpr char kEndOfText = '\x1a';

// How far the documents' identities can be trusted on this board.
enum class Numbers {
  kSame,        // device and file number, as recorded
  kRenumbered,  // the file system is the same, its device renumbered: file numbers only
  kUnstable,    // a file system whose numbers a mount makes anew: the bytes alone decide
};

Status damaged(JournalFinding* finding, JournalFinding::Kind kind, std::string problem) {
  finding->kind = kind;
  finding->problem = std::move(problem);
  finding->cuts.clear();
  finding->left.clear();
  return Status::Ok();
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

bool same_identity(Numbers numbers, const platform::FileIdentity& recorded,
                   const platform::FileFacts& now) {
  switch (numbers) {
    case Numbers::kSame:
      return recorded.same_file(now);
    case Numbers::kRenumbered:
      return recorded.inode == now.inode;
    default:
      return true;
  }
}

// What one piece of a block holds on the disk.
enum class PieceBytes {
  kOurs,   // the bytes the run wrote (its CRC matches)
  kZeros,  // zeros: its length reached the disk, its bytes did not
  kOther,  // other bytes
};

// A batch's blocks in one document: where each starts and its first piece
// CRC's index.
struct Placed {
  uint64_t start = 0;
  uint64_t length = 0;
  size_t first_piece = 0;
};

class DocumentExaminer {
 public:
  // `end_of_text_at`: where the Ctrl-Z was that the run took off before its
  // first block, or UINT64_MAX.
  DocumentExaminer(const JournalBatch& batch, platform::File& file, uint64_t length,
                   uint64_t end_of_text_at)
      : batch_(batch),
        file_(file),
        length_(length),
        end_of_text_at_(end_of_text_at),
        buffer_(kJournalPieceAlign) {}

  // The bytes of [at, end) against `crc`.
  Status piece(uint64_t at, uint64_t end, uint32_t crc, PieceBytes* bytes) {
    size_t got = 0;
    const size_t size = static_cast<size_t>(end - at);
    ORBNOTE_RETURN_IF_ERROR(read_fully(file_, at, buffer_.data(), size, &got));
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer_.data());
    if (got == size && crc32_ieee(data, size) == crc) {
      *bytes = PieceBytes::kOurs;
    } else if (got == size && std::all_of(data, data + size, [](uint8_t b) { return b == 0; })) {
      *bytes = PieceBytes::kZeros;
    } else if (got == size && at == end_of_text_at_ && data[0] == kEndOfText &&
               std::all_of(data + 1, data + size, [](uint8_t b) { return b == 0; })) {
      // The document's own Ctrl-Z, which the run took off, still on the
      // disk under the block's length, and zeros past it: no byte of the
      // block reached the disk.
      *bytes = PieceBytes::kZeros;
    } else {
      *bytes = PieceBytes::kOther;
    }
    return Status::Ok();
  }

  // Whether `block` is on the disk whole, every piece the run's.
  Status whole(const Placed& block, bool* whole) {
    *whole = false;
    const uint64_t end = block.start + block.length;
    if (end > length_) return Status::Ok();
    size_t index = block.first_piece;
    for (uint64_t at = block.start; at < end; ++index) {
      const uint64_t piece_end = journal_piece_end(at, end);
      PieceBytes bytes;
      ORBNOTE_RETURN_IF_ERROR(piece(at, piece_end, batch_.piece_crcs[index], &bytes));
      if (bytes != PieceBytes::kOurs) return Status::Ok();
      at = piece_end;
    }
    *whole = true;
    return Status::Ok();
  }

  // Whether the bytes from the start of `blocks[from_block]` to the end
  // are what the run's writes of those blocks can have left there: they end where a piece ends, and
  // each piece is the run's bytes or zeros, or other bytes that fill one whole aligned unit (what a
  // file system shows of a block whose data never reached the disk). Bytes beyond the blocks, or
  // that end inside a piece, or a short piece of other bytes, are not the run's.
  Status accounted(const std::vector<Placed>& blocks, size_t from_block, bool* accounted) {
    *accounted = false;
    for (size_t i = from_block; i < blocks.size(); ++i) {
      const Placed& block = blocks[i];
      const uint64_t end = block.start + block.length;
      size_t index = block.first_piece;
      for (uint64_t at = block.start; at < end; ++index) {
        const uint64_t piece_end = journal_piece_end(at, end);
        if (at >= length_) {
          *accounted = at == length_;
          return Status::Ok();
        }
        if (piece_end > length_) return Status::Ok();
        PieceBytes bytes;
        ORBNOTE_RETURN_IF_ERROR(piece(at, piece_end, batch_.piece_crcs[index], &bytes));
        const bool whole_unit =
            at % kJournalPieceAlign == 0 && piece_end - at == kJournalPieceAlign;
        if (bytes == PieceBytes::kOther && !whole_unit) return Status::Ok();
        at = piece_end;
      }
      if (end == length_) {
        *accounted = true;
        return Status::Ok();
      }
    }
    return Status::Ok();
  }

 private:
  const JournalBatch& batch_;
  platform::File& file_;
  uint64_t length_;
  uint64_t end_of_text_at_;
  std::vector<char> buffer_;
};

// Opens document `document` as the stopped run reached it: through its
// symbolic link when the run wrote through one, else never through a link.
// `*left` says why it is left as it is, when it is.
Status open_document(platform::Board& board, const JournalDocument& document, Numbers numbers,
                     platform::File* file, bool* found, std::string* left) {
  const std::string name = document.name();
  *found = false;
  if (document.through_link && platform::is_symbolic_link(board.dir().path(name))) {
    platform::FileFacts facts;
    Status status = platform::path_facts(board.dir().path(name), &facts);
    if (status.is_not_found()) return Status::Ok();
    ORBNOTE_RETURN_IF_ERROR(status);
    status = board.open_append(name, file);
    if (status.is_not_regular()) {
      *left = "its symbolic link leads to no regular file";
      return Status::Ok();
    }
    ORBNOTE_RETURN_IF_ERROR(status);
  } else {
    bool symbolic_link = false;
    Status status = board.open_repair(name, file, &symbolic_link);
    if (symbolic_link) {
      *left = "is a symbolic link that the stopped run did not write through";
      return Status::Ok();
    }
    if (status.is_not_found()) return Status::Ok();
    if (status.is_not_regular()) {
      *left = "is not a regular file";
      return Status::Ok();
    }
    ORBNOTE_RETURN_IF_ERROR(status);
  }
  *found = true;
  platform::FileFacts facts;
  ORBNOTE_RETURN_IF_ERROR(file->facts(&facts));
  if (!document.absent && !same_identity(numbers, document.file, facts)) {
    *left = document.through_link ? "its symbolic link leads to another file than its run wrote"
                                  : "is another file than its run wrote";
  }
  return Status::Ok();
}

// Works out what a batch's document `index` holds now: how many of its
// blocks are whole and, in `*cut`, where a part block after them is cut
// off. Leaves `*cut` empty (no document) when nothing is to be done, and
// says in `*left` why bytes are left that are no whole block.
Status examine_document(platform::Board& board, const JournalBatch& batch, size_t index,
                        Numbers numbers, const std::vector<Placed>& blocks, uint64_t* whole,
                        JournalCut* cut, std::string* left) {
  const JournalDocument& document = batch.documents[index];
  const std::string name = document.name();
  *whole = 0;
  *cut = JournalCut();
  platform::File file;
  bool found = false;
  ORBNOTE_RETURN_IF_ERROR(open_document(board, document, numbers, &file, &found, left));
  if (!found || !left->empty()) {
    // A new document that never reached the disk holds nothing to cut.
    if (!found && left->empty() && !document.absent && document.length_before != 0) {
      *left = "is not on the board";
    }
    return Status::Ok();
  }
  platform::FileFacts facts;
  ORBNOTE_RETURN_IF_ERROR(file.facts(&facts));
  const uint64_t before = document.length_before;
  const uint64_t length = facts.size;
  if (length < before) {
    *left = "holds " + grouped(length) + " bytes, fewer than the " + grouped(before) +
            " its stopped run found there";
    return Status::Ok();
  }
  if (document.end_of_text_cut && length == before + 1) {
    char last = 0;
    size_t got = 0;
    ORBNOTE_RETURN_IF_ERROR(read_fully(file, before, &last, 1, &got));
    // The Ctrl-Z the run meant to take off is still there: nothing began.
    if (got == 1 && last == kEndOfText) return Status::Ok();
  }
  DocumentExaminer examiner(batch, file, length, document.end_of_text_cut ? before : UINT64_MAX);
  uint64_t end = before;
  for (const Placed& block : blocks) {
    bool is_whole = false;
    ORBNOTE_RETURN_IF_ERROR(examiner.whole(block, &is_whole));
    if (!is_whole) break;
    end = block.start + block.length;
    ++*whole;
  }
  const bool put_back = document.end_of_text_cut && *whole == 0;
  if (length == end && !put_back) return Status::Ok();
  bool accounted = length == end;
  if (!accounted) {
    ORBNOTE_RETURN_IF_ERROR(examiner.accounted(blocks, static_cast<size_t>(*whole), &accounted));
  }
  if (!accounted) {
    *left = grouped(length - end) + (length - end == 1 ? " byte" : " bytes") + " after " +
            grouped(end) + " are no block that its stopped run can be shown to have written";
    return Status::Ok();
  }
  cut->document = name;
  cut->file = facts;
  cut->through_link = document.through_link && platform::is_symbolic_link(board.dir().path(name));
  cut->length = length;
  cut->cut_to = end;
  cut->put_back_end_of_text = put_back;
  return Status::Ok();
}

// The places of `a` and `b` (each rising) from `from` on, rising.
std::vector<JournalPlace> merged_from(const std::vector<JournalPlace>& a,
                                      const std::vector<JournalPlace>& b, JournalPlace from) {
  std::vector<JournalPlace> places;
  std::merge(std::lower_bound(a.begin(), a.end(), from), a.end(),
             std::lower_bound(b.begin(), b.end(), from), b.end(), std::back_inserter(places));
  return places;
}

// Whether a journal owned by `owner` may say what to cut on this board.
bool trusted_owner(uint32_t owner, const platform::FileFacts& board) {
  return owner == platform::current_user() || owner == 0 || owner == board.owner;
}

}  // namespace

Status examine_journal(platform::Board& board, JournalFinding* finding) {
  *finding = JournalFinding();
  // Most runs find none: asked without an open.
  if (!platform::name_exists(board.dir().path(kJournalName))) return Status::Ok();
  platform::File journal;
  bool symbolic_link = false;
  Status status = board.open_regular(kJournalName, &journal, &symbolic_link);
  if (symbolic_link) return damaged(finding, JournalFinding::Kind::kDamaged, "is a symbolic link");
  if (status.is_not_found()) return Status::Ok();
  ORBNOTE_RETURN_IF_ERROR(status);
  platform::FileFacts journal_facts;
  ORBNOTE_RETURN_IF_ERROR(journal.facts(&journal_facts));
  platform::FileFacts here;
  ORBNOTE_RETURN_IF_ERROR(board.facts(&here));
  if (!trusted_owner(journal_facts.owner, here)) {
    return damaged(finding, JournalFinding::Kind::kUntrusted,
                   "belongs to user " + std::to_string(journal_facts.owner) +
                       ", not to the user who runs, root or the board directory's owner");
  }
  if (journal_facts.links > 1) {
    return damaged(finding, JournalFinding::Kind::kUntrusted,
                   "has " + std::to_string(journal_facts.links) + " names, not one");
  }
  JournalContents& contents = finding->contents;
  bool cut_short = false;
  Status read = Status::Ok();
  status = decode_journal(
      [&journal, &read](uint64_t offset, uint8_t* out, size_t size, size_t* got) {
        read = read_fully(journal, offset, reinterpret_cast<char*>(out), size, got);
        return read;
      },
      journal_facts.size, &contents, &cut_short);
  // A read that failed stops the run; a journal that says nothing sound is
  // damage.
  ORBNOTE_RETURN_IF_ERROR(read);
  if (!status.ok()) return damaged(finding, JournalFinding::Kind::kDamaged, status.message());
  (void)journal.close();
  // Made, but its first record never reached the disk whole: nothing was
  // filed (an empty journal is one).
  finding->kind = JournalFinding::Kind::kNothingToCut;
  finding->cut_short = cut_short;
  if (cut_short) return Status::Ok();

  platform::FileSystemFacts file_system;
  ORBNOTE_RETURN_IF_ERROR(board.file_system(&file_system));
  // Where a mount makes file numbers anew, the directory's own number
  // proves nothing of its files' (FAT's root keeps its number, its files
  // get new ones): the bytes decide.
  Numbers numbers;
  if (!file_system.stable_file_numbers) {
    numbers = Numbers::kUnstable;
  } else if (here.same_file(contents.run.board)) {
    numbers = Numbers::kSame;
  } else if (contents.run.file_system != 0 && contents.run.file_system == file_system.id &&
             here.inode == contents.run.board.inode) {
    numbers = Numbers::kRenumbered;
  } else {
    return damaged(finding, JournalFinding::Kind::kDamaged, "belongs to another board directory");
  }
  if (!contents.has_batch) return Status::Ok();
  const JournalBatch& batch = contents.batch;
  // Where each block starts in its document, and its first piece's CRC.
  std::vector<std::vector<Placed>> placed(batch.documents.size());
  std::vector<uint64_t> ends;
  for (const JournalDocument& document : batch.documents) ends.push_back(document.length_before);
  size_t piece = 0;
  for (const JournalBlock& block : batch.blocks) {
    uint64_t& end = ends[block.document];
    placed[block.document].push_back(Placed{end, block.length, piece});
    piece += static_cast<size_t>(journal_piece_count(end, block.length));
    end += block.length;
  }
  std::vector<uint64_t> whole(batch.documents.size(), 0);
  for (size_t i = 0; i < batch.documents.size(); ++i) {
    JournalCut cut;
    std::string left;
    ORBNOTE_RETURN_IF_ERROR(
        examine_document(board, batch, i, numbers, placed[i], &whole[i], &cut, &left));
    if (!left.empty()) finding->left.push_back(batch.documents[i].name() + ": " + left);
    if (!cut.document.empty()) finding->cuts.push_back(std::move(cut));
  }
  if (!finding->cuts.empty()) finding->kind = JournalFinding::Kind::kCutBack;
  // A document's whole blocks are its first ones: the first block of the
  // batch that is not whole is where the filing goes on; the whole ones
  // after it are filed already.
  std::vector<uint64_t> seen(batch.documents.size(), 0);
  std::vector<JournalPlace> whole_places;
  finding->filed_before = batch.next_place;
  for (const JournalBlock& block : batch.blocks) {
    if (seen[block.document]++ < whole[block.document]) {
      whole_places.push_back(block.place);
    } else if (finding->filed_before == batch.next_place) {
      finding->filed_before = block.place;
    }
  }
  finding->filed = merged_from(batch.filed, whole_places, finding->filed_before);
  return Status::Ok();
}

Status open_examined(platform::Board& board, const JournalCut& cut, platform::File* file) {
  bool symbolic_link = false;
  Status status = cut.through_link ? board.open_append(cut.document, file)
                                   : board.open_repair(cut.document, file, &symbolic_link);
  ORBNOTE_RETURN_IF_ERROR(status);
  platform::FileFacts facts;
  ORBNOTE_RETURN_IF_ERROR(file->facts(&facts));
  if (!facts.same_file(cut.file) || facts.size != cut.length) {
    return Status::IoError("cannot repair " + cut.document + ": it changed while it was examined");
  }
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

}  // namespace orbnote
