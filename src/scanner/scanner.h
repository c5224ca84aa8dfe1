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

// Whether a line that is not a keyword line looks meant as one: its words
// up to a colon (or all of them, on a short line without a colon), less a
// parenthesised unit at their end, are a beacon keyword with another
// spacing, number, accent, glued, without the colon or with one more word
// before it, or one of its words alone ("Beacon frequencies:", "Beacon
// frequency :", "Beacon Frequency", "Fréquence balise:", "Beacon frequency
// (MHz):", "Beacon frequency list:", "Beacons:"). The scan warns about such
// a line only when an object line that looks like a beacon entry follows it
// before a blank line.
bool is_keyword_near_miss(std::string_view line);

// Whether the start of a line that is not a valid object line is one slip
// away from one: five digits with a space inside them or before the colon
// ("39444 :"), four or six digits and a colon ("7530:"; not a year, 1900 to
// 2099), a letter O or l among five digits ("39O44:"), or "00000:". Sets
// `*reason` to what is wrong and how to write it.
bool is_object_near_miss(std::string_view line, std::string* reason);

}  // namespace orbnote

#endif  // ORBNOTE_SCANNER_SCANNER_H_
