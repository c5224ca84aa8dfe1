#include "documents/document.h"

#include <algorithm>

#include "common/board_files.h"
#include "common/console.h"
#include "platform/crc32_fast.h"
#include "platform/process.h"

namespace orbnote {
namespace {

constexpr char kEndOfText = '\x1a';

bool numbered(int32_t object_number) {
  return object_number >= 0 && object_number < kObjectNumberLimit;
}

}  // namespace

DocumentWriter::DocumentWriter(platform::Board& board, const JournalRun& run, std::ostream& out,
                               RunObserver* observer)
    : board_(board),
      out_(out),
      observer_(observer),
      stamp_text_(format_run_stamp(run.stamp)),
      board_device_(run.board.device),
      parked_(board.changes_files()),
      opened_(kObjectNumberLimit),
      linked_(kObjectNumberLimit),
      journal_(board, run) {}

void DocumentWriter::resume(const StoppedRun& stopped) {
  filed_before_ = stopped.filed_before;
  filed_ = stopped.filed;
  batch_start_ = std::max(JournalPlace{1, 0}, stopped.filed_before);
  stopped_database_ = stopped.new_database;
  journal_.take_over(stopped.journal_size);
  // The stopped run's blocks, and the repair's cuts, reach the disk before
  // a record of this run says they are filed.
  records_follow_sync_ = true;
  unsynced_ = stopped.documents;
  created_unsynced_ = true;
}

Status DocumentWriter::start_document(int32_t object_number, int64_t line_number,
                                      int64_t file_line) {
  end_block();
  // The blocks that start on one line (a long one) are told apart by their
  // order on it.
  const JournalPlace place{file_line, file_line == last_place_.line ? last_place_.part + 1 : 0};
  last_place_ = place;
  if (!reader_asked_ && reader_ != nullptr && bulletin_ != nullptr) {
    // The bytes before the reader's buffer are read again, once: the
    // reader counts the rest as it passes them.
    reader_asked_ = true;
    const uint64_t before = reader_->buffer_start();
    if (BulletinPrefix::readable_again(*bulletin_) && bulletin_read_.take(*bulletin_, before) &&
        bulletin_read_.size() == before) {
      reader_->keep_crc(bulletin_read_.crc());
    }
  }
  if (parked_.size() >= kBatchBytes || entries_.size() >= kBatchBlocks) {
    ORBNOTE_RETURN_IF_ERROR(write_batch(place, true));
  }
  Entry entry;
  entry.line_number = line_number;
  entry.object_number = object_number;
  // Filed by the stopped run this one finishes: its lines go nowhere.
  bool filed = place < filed_before_;
  while (!filed && next_filed_ < filed_.size() && filed_[next_filed_] <= place) {
    filed = filed_[next_filed_++] == place;
  }
  if (filed) {
    entries_.push_back(entry);
    return Status::Ok();
  }
  JournalBlock block;
  block.place = place;
  block.document = document_of(object_number);
  entry.lines = 0;
  batch_.blocks.push_back(block);
  entries_.push_back(entry);
  in_block_ = true;
  block_lines_ = 0;
  block_start_ = parked_.size();
  return parked_.append_dos_text(stamp_text_);
}

void DocumentWriter::end_block() {
  if (!in_block_) return;
  in_block_ = false;
  batch_.blocks.back().length = parked_.size() - block_start_;
  entries_.back().lines = static_cast<int32_t>(std::min<int64_t>(block_lines_, INT32_MAX));
}

uint32_t DocumentWriter::document_of(int32_t object_number) {
  // The first slot an object number is looked for in, of a table of
  // `mask` + 1 slots.
  auto home = [](int32_t number, size_t mask) {
    return (static_cast<uint32_t>(number) * 2654435761U) & mask;
  };
  const size_t mask = document_slots_.size() - 1;
  size_t slot = home(object_number, mask);
  for (; document_slots_[slot] != 0; slot = (slot + 1) & mask) {
    const uint32_t index = document_slots_[slot] - 1;
    if (batch_.documents[index].number == object_number) return index;
  }
  const uint32_t index = static_cast<uint32_t>(batch_.documents.size());
  batch_.documents.emplace_back();
  batch_.documents.back().number = object_number;
  document_slots_[slot] = index + 1;
  if (2 * batch_.documents.size() > document_slots_.size()) {
    // Twice the room, every document placed again.
    std::vector<uint32_t> slots(2 * document_slots_.size());
    const size_t wider = slots.size() - 1;
    for (uint32_t i = 0; i < batch_.documents.size(); ++i) {
      size_t at = home(batch_.documents[i].number, wider);
      while (slots[at] != 0) at = (at + 1) & wider;
      slots[at] = i + 1;
    }
    document_slots_.swap(slots);
  }
  return index;
}

Status DocumentWriter::close_document() {
  end_block();
  return write_batch(kJournalAllFiled, true);
}

Status DocumentWriter::abandon_document() {
  // The next block starts after the last whole one: where the block cut
  // short starts, when the scan stopped in one.
  JournalPlace next = place_after_batch();
  if (in_block_) {
    // Announced as it was started, never written.
    in_block_ = false;
    next = batch_.blocks.back().place;
    parked_.drop_from(block_start_);
    batch_.blocks.pop_back();
    entries_.back().lines = kAnnouncedOnly;
  }
  return write_batch(next, false);
}

JournalPlace DocumentWriter::place_after_batch() const {
  const JournalPlace last = batch_.blocks.empty() ? batch_start_ : batch_.blocks.back().place;
  return JournalPlace{last.line, last.part + 1};
}

Status DocumentWriter::learn_documents() {
  for (JournalDocument& document : batch_.documents) {
    const std::string path = board_.dir().path(document.name());
    const int32_t number = document.number;
    const bool written = numbered(number) && opened_[static_cast<size_t>(number)];
    if (!written && !platform::name_exists(path)) {
      // Nothing has the name (most documents of a first run): asked
      // without the failure a look at its facts would make.
      if (numbered(number)) linked_[static_cast<size_t>(number)] = false;
      document.absent = true;
      document.through_link = false;
      document.file = platform::FileFacts();
      document.length_before = 0;
      continue;
    }
    platform::FileFacts facts;
    document.absent = !platform::path_facts(path, &facts).ok();
    // Whether the run writes through a symbolic link, asked once a run: a
    // repair follows only the links the run followed.
    if (!written && numbered(number)) {
      linked_[static_cast<size_t>(number)] = platform::is_symbolic_link(path);
    }
    document.through_link = numbered(number) && linked_[static_cast<size_t>(number)];
    if (document.absent || written) {
      // Absent, or written by this run, which ends it with a block.
      document.file = document.absent ? platform::FileFacts() : facts;
      document.length_before = document.absent ? 0 : facts.size;
      continue;
    }
    // The run's first block in it: what is it, and does a Ctrl-Z end it?
    // One that does not open as a regular file gets no byte: its open for
    // appending fails with the reason.
    platform::File file;
    if (!platform::File::open_read_regular(path, &file).ok() || !file.facts(&facts).ok()) {
      document = JournalDocument{number, false, true, {}, 0, document.through_link};
      continue;
    }
    document.file = facts;
    document.length_before = facts.size;
    if (facts.size > 0) {
      char last = 0;
      size_t got = 0;
      ORBNOTE_RETURN_IF_ERROR(file.read_at(facts.size - 1, &last, 1, &got));
      if (got == 1 && last == kEndOfText) {
        document.end_of_text_cut = true;
        --document.length_before;
      }
    }
    (void)file.close();
  }
  return Status::Ok();
}

Status DocumentWriter::fill_checks(JournalPlace next, bool reader_at_next) {
  // Each block starts where the one before it in its document ends.
  std::vector<uint64_t> ends;
  ends.reserve(batch_.documents.size());
  for (const JournalDocument& document : batch_.documents) ends.push_back(document.length_before);
  batch_.piece_crcs.clear();
  uint64_t offset = 0;
  for (const JournalBlock& block : batch_.blocks) {
    const uint64_t start = ends[block.document];
    const uint64_t end = start + block.length;
    for (uint64_t at = start; at < end;) {
      const uint64_t piece_end = journal_piece_end(at, end);
      uint32_t crc = 0;
      ORBNOTE_RETURN_IF_ERROR(parked_.read(
          offset + (at - start), piece_end - at, [&crc](const char* data, size_t size) {
            crc = platform::crc32_ieee_fast(crc, reinterpret_cast<const uint8_t*>(data), size);
            return Status::Ok();
          }));
      batch_.piece_crcs.push_back(crc);
      at = piece_end;
    }
    ends[block.document] = end;
    offset += block.length;
  }
  if (bulletin_ != nullptr && bulletin_readable_) {
    uint64_t size = 0;
    uint32_t crc = 0;
    // What the reader counted, when it stands at the end of that line: the
    // rest (a long line's pieces, a Ctrl-Z) is read again.
    if (reader_at_next && reader_ != nullptr && reader_->passed_to_line_end(&size, &crc)) {
      bulletin_read_.take_read(size, crc, next.line);
    }
    bulletin_readable_ = bulletin_read_.take_lines(*bulletin_, next.line);
  }
  const bool known = bulletin_ != nullptr && bulletin_readable_;
  batch_.bulletin_read = known ? bulletin_read_.size() : kJournalUnread;
  batch_.bulletin_crc = known ? bulletin_read_.crc() : 0;
  return Status::Ok();
}

Status DocumentWriter::write_batch(JournalPlace next, bool reader_at_next) {
  bool recorded = false;
  uint64_t offset = 0;
  Status status = Status::Ok();
  document_written_.assign(batch_.documents.size(), false);
  size_t next_block = 0;
  for (const Entry& entry : entries_) {
    const std::string name = document_file_name(entry.object_number);
    console::write_updating_document(out_, name);
    if (entry.lines == kAnnouncedOnly) continue;
    if (!recorded) {
      // Before the batch's first byte: the documents as they are, the
      // blocks before on the disk, then the record there.
      recorded = true;
      status = learn_documents();
      bool whole_file_system = false;
      if (status.ok() && records_follow_sync_) status = sync_written(&whole_file_system);
      // The names of the documents the run created, which the record
      // counts on.
      if (status.ok() && created_unsynced_) status = board_.sync();
      if (status.ok()) created_unsynced_ = false;
      if (status.ok()) status = fill_checks(next, reader_at_next);
      if (status.ok()) {
        batch_.filed_before = batch_start_;
        batch_.next_place = next;
        batch_.new_database = stopped_database_;
        batch_.filed.assign(std::lower_bound(filed_.begin(), filed_.end(), batch_start_),
                            filed_.end());
        status = journal_.write_batch(batch_);
      }
      if (!status.ok()) break;
      records_follow_sync_ = true;
    }
    const JournalBlock& block = batch_.blocks[next_block];
    status = write_block(entry, block, offset, name);
    ++next_block;
    if (!status.ok()) break;
    offset += block.length;
  }
  entries_.clear();
  batch_.documents.clear();
  batch_.blocks.clear();
  batch_.piece_crcs.clear();
  std::fill(document_slots_.begin(), document_slots_.end(), 0);
  parked_.clear();
  batch_start_ = next;
  return status;
}

Status DocumentWriter::write_block(const Entry& entry, const JournalBlock& block, uint64_t offset,
                                   const std::string& name) {
  const JournalDocument& document = batch_.documents[block.document];
  Status status = board_.open_append(name, &file_);
  if (!status.ok()) {
    out_ << console::document_error(name, entry.line_number);
    return status;
  }
  platform::FileFacts facts;
  status = file_.facts(&facts);
  if (status.ok() && !document.absent && !document.file.same_file(facts)) {
    status =
        Status::IoError("cannot write " + name + ": it is another file than the journal names");
  }
  if (!status.ok()) {
    (void)file_.close();
    return status;
  }
  const int32_t number = entry.object_number;
  if (numbered(number) && !opened_[static_cast<size_t>(number)]) {
    opened_[static_cast<size_t>(number)] = true;
    // A file a read-only board has not made has no facts.
    if (facts.inode != 0 && facts.device != board_device_) elsewhere_.push_back(number);
  }
  // The Ctrl-Z goes with the run's first block in the document.
  const bool cut_end_of_text = document.end_of_text_cut && !document_written_[block.document];
  if (!document_written_[block.document]) {
    document_written_[block.document] = true;
    unsynced_.push_back(number);
    if (document.absent) created_unsynced_ = true;
  }
  if (observer_) observer_->block_started(number, name, block.place.line);
  const uint64_t start = cut_end_of_text ? document.length_before : facts.size;
  status = copy_block(name, block, offset, start, cut_end_of_text);
  if (status.ok() && observer_) {
    observer_->block_closed(entry.lines, block.length - (cut_end_of_text ? 1 : 0));
  }
  const Status closed = file_.close();
  return status.ok() ? closed : status;
}

Status DocumentWriter::copy_block(const std::string& name, const JournalBlock& block,
                                  uint64_t offset, uint64_t start, bool cut_end_of_text) {
  // The wait lasts the block's writes, never the reading between blocks.
  platform::hold_stop_requests();
  Status status = Status::Ok();
  if (cut_end_of_text) status = board_.truncate(name, &file_, start);
  if (status.ok()) {
    // Each piece the record has a CRC of goes out in one write, and no
    // write crosses into the next: a run stopped between writes leaves its
    // document ending where a piece ends.
    char piece[kJournalPieceAlign];
    size_t held = 0;
    uint64_t at = start;  // where the piece being written starts
    const uint64_t end = start + block.length;
    auto write_piece = [this](const char* data, size_t size) {
      // A stop that waits for a long block takes it back at once.
      if (platform::stop_request_waiting()) {
        return Status::IoError("stopped while a block was written");
      }
      return file_.write(data, size);
    };
    status = parked_.read(offset, block.length, [&](const char* data, size_t size) {
      while (size > 0) {
        const size_t piece_size = static_cast<size_t>(journal_piece_end(at, end) - at);
        const size_t take = std::min(piece_size - held, size);
        if (held == 0 && take == piece_size) {
          ORBNOTE_RETURN_IF_ERROR(write_piece(data, take));
          at += piece_size;
        } else {
          std::copy(data, data + take, piece + held);
          held += take;
          if (held == piece_size) {
            ORBNOTE_RETURN_IF_ERROR(write_piece(piece, held));
            held = 0;
            at += piece_size;
          }
        }
        data += take;
        size -= take;
      }
      return Status::Ok();
    });
  }
  if (!status.ok()) {
    // What was there before the block comes back whole, its Ctrl-Z included.
    Status cut = board_.truncate(name, &file_, start);
    if (cut.ok() && cut_end_of_text) cut = file_.write(&kEndOfText, 1);
    if (!cut.ok()) {
      cut_failed_ = true;
      // Where the Ctrl-Z's cut failed first, the cut back fails alike:
      // said once.
      if (cut.message() != status.message()) {
        status = Status::IoError(status.message() + "; " + cut.message());
      }
    }
  }
  platform::release_stop_requests();
  return status;
}

Status DocumentWriter::sync_each(const std::vector<int32_t>& numbers) {
  std::vector<platform::BoardFile> files(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    files[i].name = document_file_name(numbers[i]);
    ORBNOTE_RETURN_IF_ERROR(board_.open_append(files[i].name, &files[i].file));
  }
  ORBNOTE_RETURN_IF_ERROR(board_.sync_documents(files));
  for (platform::BoardFile& each : files) ORBNOTE_RETURN_IF_ERROR(each.file.close());
  return Status::Ok();
}

Status DocumentWriter::sync_written(bool* whole_file_system) {
  // Each document once, however many blocks it got.
  std::sort(unsynced_.begin(), unsynced_.end());
  unsynced_.erase(std::unique(unsynced_.begin(), unsynced_.end()), unsynced_.end());
  *whole_file_system = false;
  if (!board_.changes_files()) {
    // Nothing of it reaches the disk (a board that is only looked at).
    unsynced_.clear();
    return Status::Ok();
  }
  if (unsynced_.size() > kDocumentsSyncedEach) {
    // So many documents that one sync of the whole file system costs less.
    Status status = board_.sync_file_system();
    *whole_file_system = !status.is_not_supported();
    if (*whole_file_system) {
      ORBNOTE_RETURN_IF_ERROR(status);
      // A document that a link puts on another file system is not synced
      // by it. The directory's sync after it flushes the disk's cache where
      // the file system's sync does not (FAT).
      ORBNOTE_RETURN_IF_ERROR(sync_each(elsewhere_));
      ORBNOTE_RETURN_IF_ERROR(board_.sync());
      unsynced_.clear();
      created_unsynced_ = false;
      return Status::Ok();
    }
  }
  ORBNOTE_RETURN_IF_ERROR(sync_each(unsynced_));
  unsynced_.clear();
  return Status::Ok();
}

Status DocumentWriter::sync_documents(bool* file_system_synced) {
  // Nothing written (a block is written only once the journal is), and no
  // stopped run's journal to carry to the disk.
  if (!journal_.is_open()) return Status::Ok();
  bool whole_file_system = false;
  ORBNOTE_RETURN_IF_ERROR(sync_written(&whole_file_system));
  if (whole_file_system) {
    if (file_system_synced != nullptr) *file_system_synced = true;
    return Status::Ok();
  }
  ORBNOTE_RETURN_IF_ERROR(journal_.sync());
  // The directory last: it carries the new documents' names, and its sync
  // flushes the disk's cache where a file's sync may not have.
  created_unsynced_ = false;
  return board_.sync();
}

Status DocumentWriter::end_journal() {
  if (cut_failed_) return Status::Ok();
  return journal_.remove();
}

}  // namespace orbnote
