// The run's warnings as JSON lines, for editors and other tools: one object
// per warning, in the run's order,
//   {"file": "b.txt", "line": 12, "lines": [[12, 14]], "kind": "...",
//    "text": "...", "fixes": [{"line": 12, "replace": "..."}]}
// `file` and `line` as the text form names them (line 0 for a file-level
// warning), `lines` the spans of bulletin lines the warning speaks of,
// `kind` the kind's name, `text` the text form's words, `fixes` the edits it
// proposes, each with the line number of the bulletin as it is: "replace"
// puts a line's text (without its line end) in place of line `line`'s,
// "insert" puts a new line before line `line`.
// Strings keep the bulletin's bytes exact: valid UTF-8 as it is (controls
// as \uNNNN), any byte that is no part of a valid character as \udcNN
// (U+DC00 plus the byte), which no valid UTF-8 text holds.
#ifndef ORBNOTE_DRIVER_DIAGNOSTICS_JSON_H_
#define ORBNOTE_DRIVER_DIAGNOSTICS_JSON_H_

#include <ostream>
#include <string>
#include <string_view>

#include "common/warnings.h"

namespace orbnote {

// `bytes` as a JSON string, quotes included.
void append_json_string(std::string& text, std::string_view bytes);

// One diagnostic as one JSON line, its line end included.
std::string diagnostic_json(std::string_view file, const Diagnostic& diagnostic);

// Writes each diagnostic it takes to `out`, one write per line; the file of
// a warning about the bulletin is the one `warnings` names.
class JsonDiagnostics final : public DiagnosticSink {
 public:
  JsonDiagnostics(std::ostream& out, const Warnings& warnings) : out_(out), warnings_(warnings) {}
  void take(const Diagnostic& diagnostic) override;

 private:
  std::ostream& out_;
  const Warnings& warnings_;
};

}  // namespace orbnote

#endif  // ORBNOTE_DRIVER_DIAGNOSTICS_JSON_H_
