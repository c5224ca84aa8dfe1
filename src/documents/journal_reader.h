// The journal a stopped run left, examined with the documents it names:
// what a repair would cut, changing nothing.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_READER_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "documents/journal_coding.h"
#include "platform/board.h"
#include "platform/file.h"

namespace orbnote {

// What the repair does to one document.
struct JournalCut {
  std::string document;
  platform::FileFacts file;           // the file examined: the repair opens no other
  bool through_link = false;          // reached through its name's symbolic link, as the run wrote
  uint64_t length = 0;                // its length now
  uint64_t cut_to = 0;                // where its last whole block ends
  bool put_back_end_of_text = false;  // and the Ctrl-Z the run took off goes back after it

  // The bytes the cut removes.
  uint64_t removed_bytes() const { return length - cut_to; }
};

// What the next run does about the journal it finds on a board.
struct JournalFinding {
  enum class Kind {
    kNone,          // no journal
    kCutBack,       // documents hold part of the run's blocks: cut them back
    kNothingToCut,  // every block of it is whole or never began
    kDamaged,       // not to be trusted: no document is touched, the journal goes
    kUntrusted,     // another user's: no document is touched, the journal stays
  };
  Kind kind = Kind::kNone;
  JournalContents contents;
  std::vector<JournalCut> cuts;     // kCutBack: in the batch's order of documents
  JournalPlace filed_before;        // the first place whose block wants filing
  std::vector<JournalPlace> filed;  // blocks after it that are filed
  std::string problem;              // kDamaged, kUntrusted: why, one phrase
  // Documents left as they are, each "13001.SAT: why": bytes the repair
  // cannot show the stopped run wrote, or a name it may not follow. Their
  // blocks count as not filed.
  std::vector<std::string> left;
  // kNothingToCut: the journal was made but its first record never reached
  // the disk whole (an empty journal): it says nothing, not even whose.
  bool cut_short = false;
};

// Reads the board's journal and the documents it names, changing nothing.
// A journal is looked at only when it is a regular file with one name that
// the user who runs, root or the board directory's owner owns. Fails when
// they cannot be read: the journal is not a regular file, or a document
// cannot be opened or read for a reason other than its absence or its type.
Status examine_journal(platform::Board& board, JournalFinding* finding);

// Opens the document of `cut` as it was examined, for its cut: fails when it
// is another file now, or another length.
Status open_examined(platform::Board& board, const JournalCut& cut, platform::File* file);

// What the repair does to one document, in one phrase: "13001.SAT: removed
// 65,536 bytes of a block that a stopped run left" once `done`, else
// "13001.SAT: would remove ...".
std::string describe_cut_back(const JournalCut& cut, bool done);

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_READER_H_
