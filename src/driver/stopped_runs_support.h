// What the tests of stopped runs of the built binary share: a board with a
// bulletin of a few hundred KB, the blocks an uninterrupted run leaves,
// the run's calls that write (from strace) and the injections that stop it
// at one of them, and the checks that a stopped run was finished once.
#ifndef ORBNOTE_DRIVER_STOPPED_RUNS_SUPPORT_H_
#define ORBNOTE_DRIVER_STOPPED_RUNS_SUPPORT_H_

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"
#include "testing/subprocess.h"

namespace orbnote::stopped_runs {

using testing::ScratchDir;

inline constexpr char kOldDocument[] = "old text\r\n\x1a";
inline constexpr char kAbsent[] = "<absent>";

// A block of a few hundred KB, which goes out in several writes, between
// small ones, a new document among them, then a beacon entry.
std::string bulletin();

// The board before the run: SATEL.DAT and SATEL.BAK, 13001.SAT holding
// kOldDocument, the bulletin `text` as "b.txt" and an empty "e.txt".
void set_up_board(const ScratchDir& board, const std::string& text = bulletin());

// The built orbnote run on `board`'s bulletin `bulletin_name`, under
// strace's `strace_expression` when given.
testing::ChildResult run_board(const ScratchDir& board, const std::string& bulletin_name,
                               const std::string& strace_expression = "");

// The length of a run stamp line ("\r\n3/15/1995 - 9:5:7\r\n") at `at`, or 0.
size_t stamp_length(const std::string& text, size_t at);

// The document with every run stamp replaced by "@", so that runs at
// different times compare; kAbsent when there is none.
std::string document(const ScratchDir& board, const std::string& name);

// A document as the run leaves it: what it had before, then its blocks.
struct Blocks {
  std::string before;  // with its Ctrl-Z, or kAbsent
  std::string base;    // what the blocks follow
  std::vector<std::string> blocks;
  std::string first(size_t count) const {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += blocks[i];
    return text;
  }
  // A stopped run's whole blocks (perhaps none) after its repair.
  bool whole_blocks(const std::string& doc) const {
    for (size_t j = 1; j <= blocks.size(); ++j) {
      if (doc == base + first(j)) return true;
    }
    return doc == before || (before == kAbsent && doc.empty());
  }
  // Those, then every block of a whole run.
  bool whole_blocks_then_run(const std::string& doc) const {
    for (size_t j = 0; j <= blocks.size(); ++j) {
      if (doc == base + first(j) + first(blocks.size())) return true;
    }
    return false;
  }
};

// The blocks of each document, from a run of `text` that is not stopped.
std::map<std::string, Blocks> clean_blocks(const std::string& text = bulletin());

// The beacon frequency of SATEL.DAT's one record, or -1.
double stored_frequency(const ScratchDir& board);

// The stamp lines of a document's bytes from `from` on.
std::set<std::string> stamps_after(const std::string& bytes, size_t from);

// The console with its run stamp taken out, so that runs at different
// times compare.
std::string without_stamp(const std::string& console);

// Whether `board` is as one uninterrupted run of `bulletin()` leaves it:
// every block once, all with one stamp, the new database and the old one as
// SATEL.BAK, no journal.
void expect_one_run(const ScratchDir& board, const std::map<std::string, Blocks>& blocks);

// A rerun of the stopped bulletin: it finishes the stopped run, prints what
// an uninterrupted run prints and at most one line on standard error (of
// the stopped run's progress, or of a journal it had not finished making).
void expect_rerun_finishes(const ScratchDir& board, const std::map<std::string, Blocks>& blocks,
                           const std::string& clean_console, const std::string& err = "");

// The console of a run of `bulletin()` that is not stopped.
std::string clean_console();

// A call of a run, as strace's injection counts it.
struct Call {
  std::string name;
  int occurrence;
  std::string line;
  bool after_work = false;  // after the journal went: the run's work is done
};

// Every call of a whole run that writes, cuts or renames, in order.
std::vector<Call> writing_calls();

// Whether `call` writes the journal: its records begin "OJN".
bool writes_journal(const Call& call);

// The injection of `action` at the run's `nth` write of a document (the
// writes after the journal's first record; a sanitizer's runtime writes
// too).
std::string at_document_write(const std::string& action, int nth = 1);

// The injection of `action` at the run's `nth` write of its journal.
std::string at_journal_write(const std::string& action, int nth = 1);

// The injection of `signal` at `call`.
std::string stop_at(const Call& call, const char* signal);

// The run of b.txt on `board`, set up afresh, stopped by `signal` at `call`.
testing::ChildResult stopped_run(const ScratchDir& board, const Call& call, const char* signal);

// For each of `calls` in turn: the run stopped by `signal` at the call on a
// fresh board, then `check` of the call, the board and the stopped run.
void stop_at_each(
    const std::vector<Call>& calls, const char* signal,
    const std::function<void(const Call&, const ScratchDir&, const testing::ChildResult&)>& check);

// A run of e.txt, which files nothing, after a stopped run: it ends well,
// leaves no journal, and each document holds whole blocks. Its result.
testing::ChildResult expect_repair_keeps_whole_blocks(const ScratchDir& board,
                                                      const std::map<std::string, Blocks>& blocks);

}  // namespace orbnote::stopped_runs

#endif  // ORBNOTE_DRIVER_STOPPED_RUNS_SUPPORT_H_
