#include "documents/document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/board_files.h"
#include "common/crc32.h"
#include "platform/board.h"
#include "platform/dos_text.h"
#include "testing/recording_board.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::has_file_system_sync;
using testing::RecordingBoard;
using testing::ScratchDir;

constexpr RunStamp kStamp{1995, 3, 15, 9, 5, 7};
constexpr char kStampLine[] = "\r\n3/15/1995 - 9:5:7\r\n";
constexpr uint64_t kStampBytes = sizeof kStampLine - 1;

// Ends the whole test program, with a failure, when the scope is still
// running after `seconds`: a writer that loops for ever fails its test
// instead of hanging it.
class Deadline {
 public:
  Deadline(int seconds, const char* what)
      : watchdog_([this, seconds, what] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "FAILED: %s did not end within %d seconds\n", what, seconds);
            std::fflush(nullptr);
            std::_Exit(1);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    watchdog_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;
};

// One bulletin block: its object and the tails of its continuation lines.
struct Block {
  int32_t object;
  std::vector<std::string> tails;
};

struct Written {
  std::string out;
  std::vector<std::string> calls;
};

// Files `blocks` through a writer on `dir`'s board, as a run does: the
// block's first line, then its continuation lines, each counted as a
// bulletin line; then the end, the sync and the journal's end. The board
// has no sync of a whole file system, so the syncs name each file, unless
// `whole_file_system`.
Written write_blocks(const ScratchDir& dir, const std::vector<Block>& blocks,
                     bool whole_file_system = false) {
  dir.write("b.txt", "bulletin");
  JournalRun run;
  EXPECT_TRUE(platform::path_facts(dir.path(), &run.board).ok());
  EXPECT_TRUE(platform::path_facts(dir.path("b.txt"), &run.bulletin).ok());
  run.bulletin_name = "b.txt";
  run.stamp = kStamp;
  platform::SystemBoard system{BoardDir(dir.path())};
  EXPECT_TRUE(system.lock([] {}).ok());
  RecordingBoard board(&system, whole_file_system);
  std::ostringstream out;
  {
    DocumentWriter writer(board, run, out);
    int64_t line = 0;
    for (const Block& block : blocks) {
      ++line;
      EXPECT_TRUE(writer.start_document(block.object, line, line).ok());
      for (const std::string& tail : block.tails) {
        ++line;
        EXPECT_TRUE(writer.append_tail(":     " + tail + "\n").ok());
      }
    }
    EXPECT_TRUE(writer.close_document().ok());
    EXPECT_TRUE(writer.sync_documents().ok());
    EXPECT_TRUE(writer.end_journal().ok());
  }
  system.unlock();
  return {out.str(), board.calls};
}

// What a document holds after `blocks` of one object, each of these tails.
std::string document_text(const std::vector<std::vector<std::string>>& blocks) {
  std::string text;
  for (const auto& tails : blocks) {
    text += kStampLine;
    for (const std::string& tail : tails) text += tail + "\r\n";
  }
  return text;
}

// The batch finds each block's document in a table keyed by object number;
// numbers equal modulo the table's size share a first slot and are found
// by probing on, and the table grows past half full. Every block lands in
// its own object's document, in bulletin order.
TEST(DocumentWriterTest, CollidingObjectNumbersFindTheirOwnDocuments) {
  const struct {
    const char* what;
    std::vector<int32_t> objects;
  } cases[] = {
      {"two numbers equal modulo 1024, the first again", {1, 1025, 1}},
      {"a run of numbers with one first slot, each twice", {5, 1029, 2053, 3077, 1029, 5, 3077}},
      {"the table grows while numbers collide",
       [] {
         std::vector<int32_t> objects;
         for (int32_t k = 0; k < 97; ++k) objects.push_back(1 + 1024 * k);
         for (int32_t n = 2; n < 700; ++n) objects.push_back(n);
         for (int32_t k = 96; k >= 0; --k) objects.push_back(1 + 1024 * k);
         return objects;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Deadline deadline(60, "a batch of colliding object numbers");
    ScratchDir dir;
    std::vector<Block> blocks;
    std::map<int32_t, std::vector<std::vector<std::string>>> expected;
    std::string console;
    for (size_t i = 0; i < c.objects.size(); ++i) {
      const std::vector<std::string> tails = {"block " + std::to_string(i)};
      blocks.push_back({c.objects[i], tails});
      expected[c.objects[i]].push_back(tails);
      console += "Updating document file '" + document_file_name(c.objects[i]) + "'\n";
    }
    const Written written = write_blocks(dir, blocks);
    EXPECT_EQ(written.out, console);
    for (const auto& [object, texts] : expected) {
      EXPECT_EQ(dir.read(document_file_name(object)), document_text(texts)) << object;
    }
    // Nothing else: no block went to a document of a number it only
    // shares a slot with.
    EXPECT_EQ(dir.files().size(), expected.size() + 1);
  }
}

// A batch ends at the first block that starts once kBatchBlocks blocks or
// kBatchBytes bytes are read ahead: each batch's record is synced before
// its blocks go out, and from the second on the documents before it first.
TEST(DocumentWriterTest, BatchesEndAtTheirBounds) {
  // One block whose bytes (stamp and one line) are `bytes` in all.
  auto block_of_bytes = [](int32_t object, uint64_t bytes) {
    return Block{object, {std::string(static_cast<size_t>(bytes - kStampBytes - 2), 'b')}};
  };
  // The journal's creation syncs the directory once, before any block; a
  // batch boundary syncs the documents before it and their names.
  const std::vector<std::string> one_batch = {"sync ORBNOTE.JNL",          "sync the directory",
                                              "sync together 1.SAT 2.SAT", "sync ORBNOTE.JNL",
                                              "sync the directory",        "delete journal"};
  const std::vector<std::string> two_batches = {
      "sync ORBNOTE.JNL",   "sync the directory", "sync together 1.SAT",
      "sync the directory", "sync ORBNOTE.JNL",   "sync together 2.SAT",
      "sync ORBNOTE.JNL",   "sync the directory", "delete journal"};
  std::vector<Block> blocks_at_limit(kBatchBlocks, Block{1, {}});
  blocks_at_limit.back().object = 2;
  std::vector<Block> blocks_over_limit(kBatchBlocks, Block{1, {}});
  blocks_over_limit.push_back(Block{2, {}});
  const struct {
    const char* what;
    std::vector<Block> blocks;
    std::vector<std::string> calls;
  } cases[] = {
      {"kBatchBlocks blocks", blocks_at_limit, one_batch},
      {"one block more", blocks_over_limit, two_batches},
      {"a block one byte short of kBatchBytes, then another",
       {block_of_bytes(1, kBatchBytes - 1), Block{2, {"x"}}},
       one_batch},
      {"a block of kBatchBytes, then another",
       {block_of_bytes(1, kBatchBytes), Block{2, {"x"}}},
       two_batches},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const Written written = write_blocks(dir, c.blocks);
    EXPECT_EQ(written.calls, c.calls);
    uint64_t bytes = 0;
    for (const Block& block : c.blocks) {
      bytes += kStampBytes;
      for (const std::string& tail : block.tails) bytes += tail.size() + 2;
    }
    EXPECT_EQ(dir.read("1.SAT").value_or("").size() + dir.read("2.SAT").value_or("").size(), bytes);
    EXPECT_FALSE(dir.exists("ORBNOTE.JNL"));
  }
}

// A batch's record says how many of the bulletin's bytes the run had read,
// up to the line feed of the line its next block starts on, and their
// CRC: from the scan's reader when it stands at that line's end, read
// again when the line is a long one whose first piece starts the block,
// and for the whole file at the end.
TEST(DocumentWriterTest, RecordsTheBulletinsBytesUpToTheNextBlocksLine) {
  struct Case {
    const char* what;
    std::string line_end;
    size_t title;  // the characters of the next batch's object line
  } cases[] = {
      {"CR LF lines", "\r\n", 20},
      {"LF lines", "\n", 20},
      {"an object line of several pieces", "\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // Two blocks of more than kBatchBytes between them, then a third whose
    // start ends the first batch.
    std::string text = "Free text" + c.line_end;
    std::vector<int64_t> block_lines;
    int64_t line = 1;
    for (int block = 0; block < 3; ++block) {
      ++line;
      block_lines.push_back(line);
      const std::string title = block < 2 ? "13001: BIRD" : "21002: " + std::string(c.title, 'T');
      text += title + c.line_end;
      for (int i = 0; block < 2 && i < 40000; ++i, ++line) {
        text += ":     line " + std::to_string(i) + " " + std::string(40, 'z') + c.line_end;
      }
    }
    text += "The end" + c.line_end;
    dir.write("b.txt", text);
    JournalRun run;
    ASSERT_TRUE(platform::path_facts(dir.path(), &run.board).ok());
    ASSERT_TRUE(platform::path_facts(dir.path("b.txt"), &run.bulletin).ok());
    run.bulletin_name = "b.txt";
    run.stamp = kStamp;
    platform::SystemBoard board{BoardDir(dir.path())};
    ASSERT_TRUE(board.lock([] {}).ok());
    platform::File bulletin;
    ASSERT_TRUE(platform::File::open_read(dir.path("b.txt"), &bulletin).ok());
    platform::DosTextReader reader(&bulletin, 4096);
    std::ostringstream out;
    std::vector<JournalContents> records;
    {
      DocumentWriter writer(board, run, out);
      writer.read_bulletin_from(&bulletin);
      writer.read_lines_from(&reader);
      int64_t file_line = 1;
      bool line_start = true;
      for (;;) {
        std::string_view piece;
        ASSERT_TRUE(reader.read_line(&piece).ok());
        if (piece.empty()) break;
        if (line_start &&
            std::find(block_lines.begin(), block_lines.end(), file_line) != block_lines.end()) {
          ASSERT_TRUE(
              writer.start_document(piece[0] == '1' ? 13001 : 21002, file_line, file_line).ok());
          // The first batch's record is on the disk once the block after
          // it has started.
          if (file_line == block_lines.back()) {
            JournalContents contents;
            const std::string journal = dir.read("ORBNOTE.JNL").value_or("");
            ASSERT_TRUE(decode_journal(reinterpret_cast<const uint8_t*>(journal.data()),
                                       journal.size(), &contents)
                            .ok());
            records.push_back(contents);
          }
        } else {
          ASSERT_TRUE(writer.append_tail(piece).ok());
        }
        line_start = piece.back() == '\n';
        file_line += line_start;
      }
      ASSERT_TRUE(writer.close_document().ok());
      JournalContents contents;
      const std::string journal = dir.read("ORBNOTE.JNL").value_or("");
      ASSERT_TRUE(decode_journal(reinterpret_cast<const uint8_t*>(journal.data()), journal.size(),
                                 &contents)
                      .ok());
      records.push_back(contents);
      writer.read_lines_from(nullptr);
      ASSERT_TRUE(writer.end_journal().ok());
    }
    board.unlock();
    ASSERT_EQ(records.size(), 2U);
    // Up to the line feed of the third block's object line, then all.
    size_t upto = 0;
    for (int64_t i = 0; i < block_lines.back(); ++i) upto = text.find('\n', upto) + 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(records[0].batch.next_place, (JournalPlace{block_lines.back(), 0}));
    EXPECT_EQ(records[0].batch.bulletin_read, upto);
    EXPECT_EQ(records[0].batch.bulletin_crc, crc32_ieee(bytes, upto));
    EXPECT_EQ(records[1].batch.bulletin_read, text.size());
    EXPECT_EQ(records[1].batch.bulletin_crc, crc32_ieee(bytes, text.size()));
    // Each record names its own batch's documents only.
    ASSERT_EQ(records[0].batch.documents.size(), 1U);
    EXPECT_EQ(records[0].batch.documents[0].number, 13001);
    ASSERT_EQ(records[1].batch.documents.size(), 1U);
    EXPECT_EQ(records[1].batch.documents[0].number, 21002);
  }
}

// A bulletin of two batches: before the second batch's record, the blocks
// of the first go to the disk (each document they went to) and the
// directory with the names of the documents the first batch created.
TEST(DocumentWriterTest, BlocksBeforeABatchAreSyncedBeforeItsRecord) {
  std::vector<Block> blocks;
  uint64_t bytes = 0;
  for (int block = 0; block < 16; ++block) {
    blocks.push_back(
        {block % 2 == 0 ? 13001 : 21002, std::vector<std::string>(5000, std::string(54, 'z'))});
    bytes += kStampBytes + 5000 * 56;
  }
  ASSERT_GT(bytes, kBatchBytes);
  ScratchDir dir;
  const Written written = write_blocks(dir, blocks);
  // The second batch is the last block alone.
  EXPECT_EQ(written.calls,
            (std::vector<std::string>{"sync ORBNOTE.JNL", "sync the directory",
                                      "sync together 13001.SAT 21002.SAT", "sync the directory",
                                      "sync ORBNOTE.JNL", "sync together 21002.SAT",
                                      "sync ORBNOTE.JNL", "sync the directory", "delete journal"}));
  EXPECT_EQ(dir.read("13001.SAT").value_or("").size(), dir.read("21002.SAT")->size());
}

// More documents than are worth a sync each: one sync of the board's file
// system, then the directory's (the disk's cache flushed where the file
// system's sync does not); a document that a link puts on another file
// system gets a sync of its own. Where there is no sync of a whole file
// system, each document.
TEST(DocumentWriterTest, ManyDocumentsAreSyncedWithTheFileSystem) {
  std::vector<Block> blocks;
  const int documents = static_cast<int>(DocumentWriter::kDocumentsSyncedEach) + 1;
  for (int number = 1; number <= documents; ++number) blocks.push_back({30000 + number, {}});
  for (bool whole_file_system : {true, false}) {
    SCOPED_TRACE(whole_file_system);
    ScratchDir dir;
    platform::SystemBoard system{BoardDir(dir.path())};
    if (whole_file_system && !has_file_system_sync(system)) continue;
    std::vector<std::string> expected = {"sync ORBNOTE.JNL", "sync the directory",
                                         "sync the file system", "sync together 30001.SAT",
                                         "sync the directory"};
    const std::string elsewhere = "/dev/shm/orbnote-document-test-" + std::to_string(::getpid());
    platform::FileFacts here, there;
    std::error_code error;
    if (platform::path_facts(dir.path(), &here).ok() &&
        platform::path_facts("/dev/shm", &there).ok() && here.device != there.device) {
      std::filesystem::create_symlink(elsewhere, dir.path("30001.SAT"), error);
    } else {
      error = std::make_error_code(std::errc::not_supported);
    }
    if (error) {
      std::cout << "no second file system at /dev/shm: every document on the board's\n";
      expected = {"sync ORBNOTE.JNL", "sync the directory", "sync the file system", "sync together",
                  "sync the directory"};
    }
    if (!whole_file_system) {
      std::string names = "sync together";
      for (int number = 1; number <= documents; ++number) {
        names += " " + std::to_string(30000 + number) + ".SAT";
      }
      expected = {"sync ORBNOTE.JNL", "sync the directory", names, "sync ORBNOTE.JNL",
                  "sync the directory"};
    }
    const Written written = write_blocks(dir, blocks, whole_file_system);
    if (!error) std::filesystem::remove(elsewhere);
    expected.push_back("delete journal");
    EXPECT_EQ(written.calls, expected);
  }
}

// A batch bound where the documents before it are synced with the file
// system: that sync is followed by the directory's, which also carries the
// names of the documents the first batch created, so the record that comes
// next needs no second sync of the directory.
TEST(DocumentWriterTest, AFileSystemSyncAtABatchBoundSyncsTheDirectoryOnce) {
  ScratchDir dir;
  platform::SystemBoard system{BoardDir(dir.path())};
  if (!has_file_system_sync(system)) GTEST_SKIP() << "no sync of a whole file system here";
  std::vector<Block> blocks;
  const int documents = static_cast<int>(DocumentWriter::kDocumentsSyncedEach) + 1;
  for (int number = 1; number <= documents; ++number) blocks.push_back({30000 + number, {}});
  blocks.push_back({30001, {std::string(kBatchBytes, 'b')}});
  blocks.push_back({30001, {"the second batch"}});
  const Written written = write_blocks(dir, blocks, true);
  EXPECT_EQ(written.calls,
            (std::vector<std::string>{"sync ORBNOTE.JNL", "sync the directory",
                                      "sync the file system", "sync together", "sync the directory",
                                      "sync ORBNOTE.JNL", "sync together 30001.SAT",
                                      "sync ORBNOTE.JNL", "sync the directory", "delete journal"}));
}

// Up to kDocumentsSyncedEach documents are synced each, even where the file
// system has a sync of its own.
TEST(DocumentWriterTest, AsManyDocumentsAsAreSyncedEachAreSyncedEach) {
  ScratchDir dir;
  platform::SystemBoard system{BoardDir(dir.path())};
  if (!has_file_system_sync(system)) GTEST_SKIP() << "no sync of a whole file system here";
  std::vector<Block> blocks;
  std::string names = "sync together";
  for (int number = 1; number <= static_cast<int>(DocumentWriter::kDocumentsSyncedEach); ++number) {
    blocks.push_back({30000 + number, {}});
    names += " " + std::to_string(30000 + number) + ".SAT";
  }
  const Written written = write_blocks(dir, blocks, true);
  EXPECT_EQ(written.calls,
            (std::vector<std::string>{"sync ORBNOTE.JNL", "sync the directory", names,
                                      "sync ORBNOTE.JNL", "sync the directory", "delete journal"}));
}

}  // namespace
}  // namespace orbnote
