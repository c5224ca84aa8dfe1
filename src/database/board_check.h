// What `orbnote-db check` finds on a board: SATEL.DAT's records, and the
// files a run leaves beside it (a symbolic link in SATEL.DAT's place, a
// leftover SATEL.$$$ or SATEL.BK$, a cut or misplaced SATEL.BAK, the
// journal of a stopped run). Read-only: every file is opened for reading.
//
// In two steps, so that a reader holds no run while it writes: look() opens
// and looks at the files under the board's run lock, which the caller takes
// and lets go; report() then writes every finding, reading SATEL.DAT's
// records from the file look() opened (a run replaces SATEL.DAT by a
// rename, so it stays the one opened).
#ifndef ORBNOTE_DATABASE_BOARD_CHECK_H_
#define ORBNOTE_DATABASE_BOARD_CHECK_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "common/board_files.h"
#include "common/status.h"
#include "database/satel_view.h"
#include "platform/file.h"

namespace orbnote {

class BoardCheck {
 public:
  // Adds the journal's finding, if any: the journal is the documents'
  // file, which this room does not read.
  using JournalCheck = std::function<void(const BoardDir& dir, Findings& findings)>;

  BoardCheck(BoardDir dir, JournalCheck journal)
      : dir_(std::move(dir)), journal_(std::move(journal)) {}

  // Opens SATEL.DAT and looks at the files beside it.
  void look();
  // Writes the findings to `out`, in this order: a symbolic link
  // SATEL.DAT, SATEL.DAT's records, the files beside it. `*findings`
  // counts them. A failure: a file that cannot be read (SATEL.DAT missing
  // or no regular file among them); the findings before it are written.
  Status report(int64_t now, std::ostream& out, int64_t* findings);

 private:
  // A file a finished run never leaves: a finding with `what_to_do`.
  Status check_leftover(std::string_view name, std::string_view what_to_do, Findings& findings);
  Status check_backup(Findings& findings);

  BoardDir dir_;
  JournalCheck journal_;
  platform::File database_;
  bool symbolic_link_ = false;
  Status opened_;  // SATEL.DAT's open
  Status others_;  // the look at the files beside it
  std::string others_text_;
  int64_t others_count_ = 0;
};

}  // namespace orbnote

#endif  // ORBNOTE_DATABASE_BOARD_CHECK_H_
