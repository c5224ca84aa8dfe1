// The run's warnings: what a bulletin or the database asked for that the run
// did not do as its writer meant. Each is one line on the error stream, in
// the form of a compiler's diagnostics:
//   orbnote: BULLETIN:LINE: warning: TEXT
//   orbnote: SATEL.DAT: warning: TEXT
// Every byte of a line but its fixed words goes through the terminal rule
// of common/format.h, the bulletin's name included.
// At most kShownPerKind warnings of each kind are shown; finish() then says
// how many more of each kind were not shown and counts them all. Warnings
// never change the console, the exit status or a file.
#ifndef ORBNOTE_COMMON_WARNINGS_H_
#define ORBNOTE_COMMON_WARNINGS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"  // quoted(), for the warnings' texts

namespace orbnote {

enum class WarningKind {
  kFrequencyFirstCharacter,  // the frequency word's first character looked like part of it
  kFrequencyComma,           // a decimal comma ended the number
  kFrequencyTrailing,        // characters after the number were dropped
  kFrequencyNegative,        // the number read is negative
  kFrequencyMissing,         // a beacon line gave no frequency: nothing stored
  kKeywordNearMiss,          // a line that almost opens a beacon section
  kObjectNearMiss,           // a line that almost is an object line
  kSectionCut,               // a beacon section ended before entries meant for it
  kContinuationNotCopied,    // continuation lines after the end of their block
  kContinuationMisfiled,     // continuation lines copied into an older document
  kCharactersLost,           // a copied line loses text before its seventh character
  kLineSplit,                // a line of 161 characters or more read in pieces
  kBlockEnded,               // free text straight after a block's line, meant for the block
  kSectionNoEntry,           // a line of a beacon section that is no entry
  kBlockAsEntry,             // a block's object line read as an entry of the section before
  kTextAfterEnd,             // text after the Ctrl-Z that ends the bulletin
  kNothingFiled,             // the bulletin holds no block and no beacon entry
  kFrequencyReplaced,        // an object given again with another frequency
  kObjectNotInDatabase,      // a beacon entry for an object SATEL.DAT lacks
  kDatabaseCutRecord,        // SATEL.DAT's length is not a multiple of 138
  kFrequencyKilohertz,       // a frequency word in kHz, by its value, where MHz is meant
  kDatabaseMissing,          // beacon entries and no SATEL.DAT to store them in
};

inline constexpr size_t kWarningKinds = static_cast<size_t>(WarningKind::kDatabaseMissing) + 1;

// A span of bulletin lines, first and last included.
struct LineSpan {
  int64_t first = 0;
  int64_t last = 0;
};

// An edit a warning proposes: kReplace puts `text` (without a line end) in
// place of line `line`'s text; kInsert puts `text` as a new line before
// line `line`.
struct LineFix {
  enum class Action { kReplace, kInsert };
  Action action = Action::kReplace;
  int64_t line = 0;
  std::string text;
};

// A warning whose fix would take more edits than this offers none (its
// lines are counted all the same): a watcher keeps at most kMaxFixes + 1
// edits of a span, so that a long span costs no more memory than a short.
inline constexpr size_t kMaxFixes = 1000;

// One warning, as the text form and the JSON form both give it.
struct Diagnostic {
  WarningKind kind = WarningKind::kFrequencyFirstCharacter;
  int64_t line = 0;             // the line the text form names; 0 for a file-level warning
  std::vector<LineSpan> lines;  // every line the warning speaks of
  std::string text;             // the words after "warning: "
  std::vector<LineFix> fixes;   // applied together, they file every line of `lines` as meant
  std::string file;             // a file-level warning's file; empty: the bulletin
};

// Takes every warning of a run, shown or not, in the run's order.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual void take(const Diagnostic& diagnostic) = 0;
};

// The name of a kind, as the line that counts those not shown gives it.
std::string_view kind_name(WarningKind kind);

class Warnings {
 public:
  static constexpr int64_t kShownPerKind = 10;

  // Writes to `*err`; with null, counts only (nothing is written anywhere).
  explicit Warnings(std::ostream* err) : err_(err) {}
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;

  // Counts one warning of `kind` and returns whether it is to be shown: the
  // caller then formats its text and passes it to show_at or show. Keeps the
  // cost of a warning that is not shown to a count. With a sink, every
  // warning is to be shown (the sink takes them all; the text form keeps
  // its cap).
  bool count(WarningKind kind) {
    int64_t& n = counts_[static_cast<size_t>(kind)];
    ++n;
    ++total_;
    last_kind_ = kind;
    return sink_ != nullptr || (err_ != nullptr && n <= kShownPerKind);
  }
  // The bulletin's name as typed, for the warnings about its lines.
  void set_bulletin(std::string_view name) { bulletin_ = name; }
  const std::string& bulletin() const { return bulletin_; }

  // Hands every warning shown from now on to `sink` as well (null: none).
  void set_sink(DiagnosticSink* sink) { sink_ = sink; }

  // The warning counted last: "orbnote: BULLETIN:LINE: warning: TEXT", or
  // "orbnote: FILE: warning: TEXT" with line 0 (FILE the bulletin when
  // `file` is empty); the text line only within the cap.
  void show(const Diagnostic& diagnostic);
  // A warning of the kind counted last about line `line` alone, with no fix.
  void show_at(int64_t line, std::string_view text);
  // A file-level warning of the kind counted last, with no fix.
  void show(std::string_view file, std::string_view text);

  // Ends the run's warnings: one "N more ... not shown" line per kind that
  // went over the cap, then the count of all warnings ("orbnote: 12
  // warnings"). Writes nothing when there was none.
  void finish();

  int64_t total() const { return total_; }
  int64_t count_of(WarningKind kind) const { return counts_[static_cast<size_t>(kind)]; }

 private:
  void write_line(std::string_view head, std::string_view text);

  std::ostream* err_;
  DiagnosticSink* sink_ = nullptr;
  WarningKind last_kind_ = WarningKind::kFrequencyFirstCharacter;
  std::string bulletin_;
  std::array<int64_t, kWarningKinds> counts_{};
  int64_t total_ = 0;
};

}  // namespace orbnote

#endif  // ORBNOTE_COMMON_WARNINGS_H_
