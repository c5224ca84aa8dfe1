// What the journal's tests share: a run on a scratch board, batches and
// their coded journals, and a repair as a run makes it.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_TEST_SUPPORT_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "documents/journal.h"
#include "platform/board.h"
#include "testing/scratch_dir.h"

namespace orbnote::journal_testing {

using testing::ScratchDir;

constexpr RunStamp kStamp{1995, 3, 15, 9, 5, 7};
constexpr char kStampLine[] = "\r\n3/15/1995 - 9:5:7\r\n";
constexpr char kPart[] = "old text\r\n3/15/1995";  // a part block after 8 bytes
constexpr uint64_t kLong = 1 << 20;                // a block longer than any document here

// The run of the bulletin "b.txt" on `board`, as a run there would name it.
inline JournalRun run_on(const ScratchDir& board) {
  JournalRun run;
  EXPECT_TRUE(platform::path_facts(board.path(), &run.board).ok());
  EXPECT_TRUE(platform::path_facts(board.path("b.txt"), &run.bulletin).ok());
  run.bulletin_name = "b.txt";
  run.stamp = kStamp;
  return run;
}

// A batch of blocks of bulletin lines 3, 5, 7 ... of `lengths`, all to the
// board's `document`, which had `before` bytes.
inline JournalBatch make_batch(const ScratchDir& board, std::string document, uint64_t before,
                               std::vector<uint64_t> lengths = {kLong},
                               bool end_of_text_cut = false) {
  JournalBatch batch;
  batch.filed_before = 3;
  JournalDocument entry;
  // A document not there is a new one, unless it had bytes.
  platform::FileFacts facts;
  entry.absent = !platform::path_facts(board.path(document), &facts).ok() && before == 0;
  entry.file = facts;
  entry.number = std::stoi(document);
  entry.length_before = before;
  entry.end_of_text_cut = end_of_text_cut;
  batch.documents.push_back(entry);
  int64_t line = 3;
  for (uint64_t length : lengths) {
    batch.blocks.push_back(JournalBlock{line, length, 0});
    line += 2;
  }
  batch.next_line = line;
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

// Repairs `board` as a run of `run`'s bulletin does before its first document.
inline std::string repair(const ScratchDir& board, const JournalRun& run,
                          StoppedRun* stopped = nullptr) {
  platform::SystemBoard files{BoardDir(board.path())};
  std::ostringstream err;
  StoppedRun ignored;
  Status status = repair_stopped_run(files, run, err, nullptr, stopped ? stopped : &ignored);
  EXPECT_TRUE(status.ok()) << status.message();
  return err.str();
}

// A run of another bulletin: the same board, another file.
inline JournalRun other_bulletin(const ScratchDir& board) {
  board.write("o.txt", "other");
  JournalRun run = run_on(board);
  EXPECT_TRUE(platform::path_facts(board.path("o.txt"), &run.bulletin).ok());
  run.bulletin_name = "o.txt";
  return run;
}

}  // namespace orbnote::journal_testing

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_TEST_SUPPORT_H_
