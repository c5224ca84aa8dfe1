// What a journal holds, as values, and the one encoder and decoder of each
// of its parts (the bytes are in journal_format.h).
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_CODING_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_CODING_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_stamp.h"
#include "common/status.h"
#include "documents/journal_format.h"
#include "platform/file.h"

namespace orbnote {

// The run a journal belongs to.
struct JournalRun {
  platform::FileFacts board;     // the board directory
  platform::FileFacts bulletin;  // device, file number, length, modification
  std::string bulletin_name;     // as given on the command line, at most kJournalNameLimit bytes
  RunStamp stamp;

  // Whether `other` is a run of the same bulletin file, unchanged (its
  // length and modification time), on the same board, whatever its name.
  bool same_bulletin(const JournalRun& other) const;
};

// A document a batch appends to.
struct JournalDocument {
  int32_t number = 0;            // its object number: named document_file_name(number)
  bool end_of_text_cut = false;  // a Ctrl-Z ended it: taken off before the batch's first block
  bool absent = false;           // no such file when the batch began
  platform::FileIdentity file;   // its device and file number
  uint64_t length_before = 0;    // when the batch began, a Ctrl-Z that ends it not counted

  std::string name() const;  // "13001.SAT"
};

// One block of a batch.
struct JournalBlock {
  int64_t line = 0;
  uint64_t length = 0;    // stamp line included
  uint32_t document = 0;  // index into JournalBatch::documents
};

// What one batch's record says. Its documents and blocks grow in pieces
// (a deque): a batch of thousands never holds two copies of them at once.
struct JournalBatch {
  int64_t filed_before = 1;              // every block before this line is filed
  int64_t next_line = kJournalAllFiled;  // where the next block after the batch may start
  platform::FileFacts new_database;      // its device and file number, once known
  std::vector<int64_t> filed_lines;      // blocks at or after filed_before filed before it
  std::deque<JournalDocument> documents;
  std::deque<JournalBlock> blocks;
};

// Whether `name` is a document name of a board: one to five digits without
// a leading zero, of a number above 0, then ".SAT" (what document_file_name
// gives).
bool is_document_name(std::string_view name);

// Where a coded record goes, piece by piece, in order.
using JournalSink = std::function<Status(const uint8_t* data, size_t size)>;

// The one coder of each part: appended to `out`. A batch's record, which
// can be large, goes to `sink` in pieces of at most kJournalPieceSize bytes,
// after `prefix` (the run part of a new journal) in its first piece.
void encode_journal_run(const JournalRun& run, std::string* out);
Status encode_journal_batch(const JournalBatch& batch, std::string_view prefix,
                            const JournalSink& sink);
void encode_journal_batch(const JournalBatch& batch, std::string* out);
void encode_journal_database(const platform::FileFacts& new_database, std::string* out);

// What a journal file holds.
struct JournalContents {
  JournalRun run;
  bool has_batch = false;   // a whole batch record: else its run filed nothing
  JournalBatch batch;       // the newest, its new database the newest told
  uint64_t whole_size = 0;  // the bytes up to the end of the last whole record
};
// Decodes a journal file. An IoError says what is wrong with its run part
// (too short, another tag, a checksum that does not match) or with a
// whole record (a name that is no document name, lines out of order); a
// last record cut short ends the records.
Status decode_journal(const uint8_t* data, size_t size, JournalContents* contents);

// The stamp line a block of the run starts with, in the document's DOS
// form ("\r\n3/15/1995 - 9:5:7\r\n").
std::string stamp_line_on_disk(const RunStamp& stamp);

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_CODING_H_
