// The repair a run makes before its first document of what a stopped run
// left unfinished, and what it learns of a stopped run of its own bulletin.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_REPAIR_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_REPAIR_H_

#include <cstdint>
#include <ostream>
#include <vector>

#include "common/run_observer.h"
#include "common/run_stamp.h"
#include "common/status.h"
#include "documents/journal_coding.h"
#include "platform/board.h"
#include "platform/file.h"

namespace orbnote {

// What a run learns from the journal of a stopped run of its own bulletin.
struct StoppedRun {
  bool found = false;                // the journal is this bulletin's: the run finishes it
  RunStamp stamp;                    // the stopped run's, which the remaining blocks carry
  JournalPlace filed_before;         // blocks starting before this place are filed
  std::vector<JournalPlace> filed;   // and the blocks starting at these places, rising
  platform::FileFacts new_database;  // the stopped run's new database, once written
  uint64_t journal_size = 0;         // where the journal's next record goes
  std::vector<int32_t> documents;    // those its last batch wrote to, by object number
};

// Whether `bulletin` is the one a stopped run of `contents` was filing:
// its bytes up to where that run's newest record says it had read are the
// same (a file that was touched but not changed still is; another file, or
// a pipe, whose bytes cannot be read again, is not).
Status same_bulletin(const JournalContents& contents, platform::File& bulletin, bool* same);

// Before a run's first document: repairs what the journal a stopped run left
// says and says so on `err`, a line for each document cut and for each
// left as it is. A journal of the bulletin open as `bulletin` stays (the
// run finishes the stopped one: `*stopped` says how far it got); any other
// goes, once the part blocks are cut back. A damaged journal, or one of
// another board, touches no document; another user's journal touches
// nothing. Fails when a document cannot be read, cut back or synced, or the
// journal cannot be read or deleted; the journal then stays.
Status repair_stopped_run(platform::Board& board, platform::File& bulletin, std::ostream& err,
                          RunObserver* observer, StoppedRun* stopped);

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_REPAIR_H_
