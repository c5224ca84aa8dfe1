// The source scanner: reads a bulletin once, line by line, classifies every
// line by its first two words, and sends documentation blocks to the
// document files and beacon lines to the beacon table.
#ifndef ORBNOTE_SCANNER_SCANNER_H_
#define ORBNOTE_SCANNER_SCANNER_H_

#include <cstdint>
#include <string_view>

#include "common/status.h"
#include "common/warnings.h"
#include "documents/document.h"
#include "platform/file.h"
#include "scanner/beacon_table.h"

namespace orbnote {

enum class ScanMode { kDocuments, kBeacons };

enum class LineClass { kBlank, kObject, kContinuation, kOther };

// The scanner's state across lines.
struct ScanState {
  ScanMode mode = ScanMode::kDocuments;
  // The most recent object line carried a valid number and no other line has
  // cancelled it since.
  bool object_valid = false;
  int32_t object_number = 0;  // of the most recent valid object line
  int64_t line_count = 0;     // lines read so far
};

// What one line asks of the document writer and the beacon table.
struct LineStep {
  LineClass line_class = LineClass::kOther;
  bool keyword = false;         // the line opened a beacon section
  bool start_document = false;  // start the document of state.object_number
  bool add_beacon = false;      // add a beacon entry for state.object_number
  bool copy_tail = false;       // append the line's tail to the current document
  bool usual_prefix = false;    // a colon and five spaces, then the text
  size_t word_start = 0;        // where the first word begins (a blank line: its size)
};

// Classifies one line (as the reader delivers it), counts it and applies its
// state changes; returns what the caller must do with it, in the order
// start_document, add_beacon, copy_tail.
LineStep step_line(ScanState& state, std::string_view line);

// Scans the whole source, writing documents through `documents` and filling
// `table`. Closes the last document. `state.line_count` tells how many lines
// were read, also when the scan stops on a failure. Warns about the lines
// that do not do what they look meant to do, at their line numbers.
Status scan_source(platform::File& source, ScanState& state, DocumentWriter& documents,
                   BeaconTable& table, Warnings& warnings);

}  // namespace orbnote

#endif  // ORBNOTE_SCANNER_SCANNER_H_
