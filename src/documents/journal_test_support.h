// What the journal's tests share: a run on a scratch board, batches of
// blocks given by their bytes and their coded journals, and a repair as a
// run makes it.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_TEST_SUPPORT_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/crc32.h"
#include "documents/journal.h"
#include "platform/board.h"
#include "testing/recording_board.h"
#include "testing/scratch_dir.h"

namespace orbnote::journal_testing {

using testing::RecordingBoard;
using testing::ScratchDir;

constexpr RunStamp kStamp{1995, 3, 15, 9, 5, 7};
constexpr char kStampLine[] = "\r\n3/15/1995 - 9:5:7\r\n";
constexpr char kBulletin[] = "bulletin\n";

// A block of the stopped run: its stamp line, then `size` bytes of `fill`.
inline std::string block_of(size_t size, char fill = 'x') {
  return kStampLine + std::string(size, fill);
}

inline uint32_t crc_of(std::string_view bytes) {
  return crc32_ieee(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Whether this system lets a test make symbolic links (Wine cannot).
inline bool symbolic_links_made() {
  ScratchDir probe;
  probe.write("target", "");
  std::error_code error;
  std::filesystem::create_symlink(probe.path("target"), probe.path("link"), error);
  return !error;
}
constexpr char kNoSymbolicLinks[] = "this system makes no symbolic links";

// The run of the bulletin "b.txt" on `board`, as a run there would name it.
inline JournalRun run_on(const ScratchDir& board) {
  JournalRun run;
  EXPECT_TRUE(platform::path_facts(board.path(), &run.board).ok());
  EXPECT_TRUE(platform::path_facts(board.path("b.txt"), &run.bulletin).ok());
  run.bulletin_name = "b.txt";
  run.stamp = kStamp;
  return run;
}

// Adds to `batch` the block `bytes` at `place`, into its document `index`,
// which holds `*end` bytes before it: its length and its pieces' CRCs.
inline void add_block(JournalBatch* batch, JournalPlace place, uint32_t index,
                      const std::string& bytes, uint64_t* end) {
  batch->blocks.push_back(JournalBlock{place, bytes.size(), index});
  const uint64_t stop = *end + bytes.size();
  for (uint64_t at = *end; at < stop;) {
    const uint64_t piece_end = journal_piece_end(at, stop);
    batch->piece_crcs.push_back(crc_of(std::string_view(bytes).substr(
        static_cast<size_t>(at - *end), static_cast<size_t>(piece_end - at))));
    at = piece_end;
  }
  *end = stop;
}

// The board's document `name` as a batch that begins now finds it, when it
// had `before` bytes (a document not there is a new one, unless it had).
inline JournalDocument document_entry(const ScratchDir& board, const std::string& name,
                                      uint64_t before, bool end_of_text_cut = false) {
  JournalDocument entry;
  platform::FileFacts facts;
  entry.absent = !platform::path_facts(board.path(name), &facts).ok() && before == 0;
  entry.file = facts;
  entry.number = std::stoi(name);
  entry.length_before = before;
  entry.end_of_text_cut = end_of_text_cut;
  return entry;
}

// Says in `batch` that its run had read all of the board's "b.txt".
inline void read_all_of_bulletin(const ScratchDir& board, JournalBatch* batch) {
  const std::string text = board.read("b.txt").value_or("");
  batch->bulletin_read = text.size();
  batch->bulletin_crc = crc_of(text);
}

// A batch of `blocks` (their bytes) at bulletin lines 3, 5, 7 ..., all to
// the board's `document`, which had `before` bytes; its run read all of
// "b.txt".
inline JournalBatch make_batch(const ScratchDir& board, const std::string& document,
                               uint64_t before, const std::vector<std::string>& blocks,
                               bool end_of_text_cut = false) {
  JournalBatch batch;
  batch.filed_before = {3, 0};
  batch.documents.push_back(document_entry(board, document, before, end_of_text_cut));
  int64_t line = 3;
  uint64_t end = before;
  for (const std::string& block : blocks) {
    add_block(&batch, {line, 0}, 0, block, &end);
    line += 2;
  }
  batch.next_place = {line, 0};
  read_all_of_bulletin(board, &batch);
  return batch;
}

// The journal of `run` with the records of `batches`.
inline std::string encoded(const JournalRun& run, const std::vector<JournalBatch>& batches) {
  std::string text;
  encode_journal_run(run, &text);
  for (const JournalBatch& batch : batches) encode_journal_batch(batch, &text);
  return text;
}
inline std::string encoded(const JournalBatch& batch, const JournalRun& run) {
  return encoded(run, std::vector<JournalBatch>{batch});
}

// `bytes`, a journal of one record after a run part of `run_size` bytes,
// with a record checksum that matches them again.
inline std::string resealed(std::string bytes, size_t run_size) {
  const size_t crc_at = bytes.size() - 4;
  const uint32_t crc =
      crc32_ieee(reinterpret_cast<const uint8_t*>(bytes.data()) + run_size, crc_at - run_size);
  for (int i = 0; i < 4; ++i) bytes[crc_at + i] = static_cast<char>(crc >> (8 * i));
  return bytes;
}

// Repairs `board` as a run of its bulletin `bulletin` does before its
// first document, through `files` when given; what it says on standard
// error.
inline std::string repair(const ScratchDir& board, const std::string& bulletin = "b.txt",
                          StoppedRun* stopped = nullptr, platform::Board* files = nullptr) {
  platform::SystemBoard system{BoardDir(board.path())};
  platform::File source;
  EXPECT_TRUE(platform::File::open_read(board.path(bulletin), &source).ok());
  std::ostringstream err;
  StoppedRun ignored;
  Status status = repair_stopped_run(files ? *files : system, source, err, nullptr,
                                     stopped ? stopped : &ignored);
  EXPECT_TRUE(status.ok()) << status.message();
  return err.str();
}

// Another bulletin on the board, "o.txt": what a run of it says.
inline std::string repair_as_other(const ScratchDir& board, StoppedRun* stopped = nullptr) {
  board.write("o.txt", "other\n");
  return repair(board, "o.txt", stopped);
}
// The same, through `files`.
inline std::string repair_as_other_through(const ScratchDir& board, platform::Board* files) {
  board.write("o.txt", "other\n");
  return repair(board, "o.txt", nullptr, files);
}

}  // namespace orbnote::journal_testing

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_TEST_SUPPORT_H_
