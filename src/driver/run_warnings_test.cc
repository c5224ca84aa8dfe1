// The run's warnings: each case's standard error, and the same console,
// exit status and files as a run whose warnings are discarded.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/warnings.h"
#include "driver/run.h"
#include "platform/board.h"
#include "testing/line_fixes.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::satel_record;
using testing::ScratchDir;

// The stamp and the calendar time below must name the same second, because a run puts one into its
// documents and the other into the database records it changes. Both are fixed, so that two runs
// of one case can be compared byte for byte; with a real clock, a run that crossed a second would
// differ for no reason of its own.
const RunStamp kStamp{1995, 3, 15, 9, 5, 7};
// Seconds since 1970-01-01 UTC: 9204 days of 86400 seconds make 795225600, and 09:05:07 adds
// 32707, which gives 795258307. Change it together with the stamp above.
constexpr int64_t kCalendarTime = 795258307;

struct BoardResult {
  int status;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;
  std::vector<Diagnostic> diagnostics;  // with the warnings shown
};

// The records every case's SATEL.DAT starts with.
std::string two_records() {
  // Two whole records of 138 bytes each, so the text is 276 bytes long and gives no warning about
  // its length. Cases that need an object without a record use 55555, which is neither of these
  // two. Object 13001 is the one most entries name; taking it out would add a missing-record
  // warning to their expected text.
  return satel_record("BIRD-1", 13001, 145.5) + satel_record("BIRD-2", 21002, 437.1);
}

// Runs `bulletin` on a fresh board holding `database` as SATEL.DAT; with
// `discard`, the warnings go to a sink that shows nothing.
BoardResult run_case(const std::string& bulletin, const std::string& database, bool discard) {
  ScratchDir board;
  board.write("b.txt", bulletin);
  board.write("SATEL.DAT", database);
  std::ostringstream out;
  std::ostringstream err;
  FixedClock clock(kStamp, kCalendarTime);
  platform::SystemBoard files{BoardDir(board.path())};
  Warnings discarded(nullptr);
  Warnings shown_warnings(&err);
  testing::DiagnosticRecorder recorder;
  shown_warnings.set_sink(&recorder);
  RunContext context{out, err, clock, files};
  context.warnings = discard ? &discarded : &shown_warnings;
  const int status = run_orbnote({board.path("b.txt")}, context);
  // The bulletin's name as typed is the scratch path: shown as "@".
  std::string shown = err.str();
  const std::string path = board.path("b.txt");
  for (size_t at = shown.find(path); at != std::string::npos; at = shown.find(path, at + 1)) {
    shown.replace(at, path.size(), "@");
  }
  return {status, out.str(), shown, board.files(), recorder.taken};
}

struct WarningCase {
  const char* description;
  std::string bulletin;
  std::string expected_err;  // each line without its "orbnote: "
  // Where the warnings propose fixes, what the fixed bulletin files: a
  // frequency ("437.150", as the console's record line gives it), or a
  // document and a piece of its text ("13001.SAT:one"). After a '~', the
  // fixed bulletin shows slips that the first hid, and may warn of them.
  const char* meant = nullptr;
  std::string database = two_records();
};

// Whether the run of a fixed bulletin filed what `meant` says.
bool filed_as_meant(const BoardResult& run, const std::string& meant) {
  const size_t colon = meant.find(".SAT:");
  if (colon == std::string::npos) {
    return run.out.find("Beacon frequency: " + meant) != std::string::npos;
  }
  const auto file = run.files.find(meant.substr(0, colon + 4));
  return file != run.files.end() && file->second.find(meant.substr(colon + 5)) != std::string::npos;
}

// Puts the program's name before each line, the closing count included. The text must be empty or
// end in a line feed: without a last line feed the search gives npos, adding 1 wraps to 0, and the
// loop would begin again at the first line without end. Empty text gives empty text, which is what
// a quiet run prints.
std::string with_prefix(const std::string& lines) {
  std::string text;
  size_t begin = 0;
  while (begin < lines.size()) {
    const size_t end = lines.find('\n', begin);
    // The length takes in the line feed. For "a\nb\n" the first pass has begin 0 and end 1 and
    // copies 2 characters; the second has begin 2 and end 3 and copies the other 2; begin is then
    // 4, the size, and the loop stops.
    text += "orbnote: " + lines.substr(begin, end + 1 - begin);
    begin = end + 1;
  }
  return text;
}

const std::string kDoc = "13001: doc\n";  // a block, so that the bulletin files something
const std::string kBeacons = "Beacon frequency:\n";
// An object line that looks like a beacon entry.
const std::string kEntry = "21002: BIRD-2 X437.150\n";

// A macro and not a string constant, because the table puts it between two string literals, where
// the compiler joins them into one; a std::string could not stand there. It has no line feed at
// its end, so each use must add one, or the next warning would run on in the same line.
#define NEAR_MISS                                                                             \
  "does not open a beacon section (the keyword lines are 'Beacon frequency:' and 'Frequence " \
  "balise:')"

// clang-format off
const std::vector<WarningCase>& warning_cases() {
  static const std::vector<WarningCase> cases = {
      {"digit as first character", kBeacons + "13001: 436.795\n",
       "@:2: warning: frequency word '436.795' read as 36.795 (its first character is never part of the number): write it as 'B436.795'\n"
       "1 warning\n", "436.795"},
      {"sign as first character", kBeacons + "13001: -145.8\n",
       "@:2: warning: frequency word '-145.8' read as 145.800 (its first character is never part of the number)\n"
       "1 warning\n"},
      {"plus sign as first character", kBeacons + "13001: BIRD-1 +145.8\n",
       "@:2: warning: frequency word '+145.8' read as 145.800 (its first character is never part of the number): write it as 'B145.8'\n"
       "1 warning\n", "145.800"},
      {"decimal comma", kBeacons + "13001: V145,800\r\n",
       "@:2: warning: frequency word 'V145,800' read as 145.000 (a comma is no decimal point): write it as 'V145.800'\n"
       "1 warning\n", "145.800"},
      {"decimal comma in parentheses", kBeacons + "13001: BIRD-1 (435,85)\n",
       "@:2: warning: frequency word '(435,85)' read as 435.000 (a comma is no decimal point): write it as '(435.85)'\n"
       "1 warning\n", "435.850"},
      {"unit after the number", kBeacons + "13001: B145.87MHz\n",
       "@:2: warning: frequency word 'B145.87MHz' read as 145.870 ('MHz' is dropped): write it as 'B145.87'\n"
       "1 warning\n", "145.870"},
      {"kHz in the 70 cm band", kBeacons + "13001: BIRD-1 B437051\n",
       "@:2: warning: frequency word 'B437051' read as 437051.000 (no decimal point: a frequency in kHz, 437.051 MHz): write it as 'B437.051'\n"
       "1 warning\n", "437.051"},
      {"kHz in the 10 m band, the first character a digit", kBeacons + "13001: 29400\n",
       "@:2: warning: frequency word '29400' read as 9400.000 (its first character is never part of the number; no decimal point: a frequency in kHz, 29.400 MHz): write it as 'B29.400'\n"
       "1 warning\n", "29.400"},
      {"kHz at the edges of the 2 m band", kBeacons + "13001: X144000\n21002: X146000\n",
       "@:2: warning: frequency word 'X144000' read as 144000.000 (no decimal point: a frequency in kHz, 144.000 MHz): write it as 'X144.000'\n"
       "@:3: warning: frequency word 'X146000' read as 146000.000 (no decimal point: a frequency in kHz, 146.000 MHz): write it as 'X146.000'\n"
       "2 warnings\n", "146.000"},
      {"negative", kBeacons + "13001: X-145.8\n",
       "@:2: warning: frequency word 'X-145.8' read as -145.800 (a negative frequency)\n"
       "1 warning\n"},
      {"three faults in one word, one warning", kBeacons + "13001: 1-45.8kHz\n",
       "@:2: warning: frequency word '1-45.8kHz' read as -45.800 (its first character is never part of the number; 'kHz' is dropped; a negative frequency)\n"
       "1 warning\n"},
      {"a unit glued to a number that starts the word", kBeacons + "13001: 145.800MHz\n",
       "@:2: warning: frequency word '145.800MHz' read as 45.800 (its first character is never part of the number; 'MHz' is dropped): write it as 'B145.800'\n"
       "1 warning\n", "145.800"},
      {"a range", kBeacons + "13001: 145.950-145.970\n",
       "@:2: warning: frequency word '145.950-145.970' read as 45.950 (its first character is never part of the number; '-145.970' is dropped): write it as 'B145.950'\n"
       "1 warning\n", "145.950"},
      {"a unit where the frequency is read", kDoc + kBeacons + "13001: AO-73 145.935 MHz BPSK\n",
       "@:3: warning: no frequency in 'MHz' (a unit or mode word where the frequency is read; the number is in '145.935'): nothing stored for object 13001; write it as '13001: AO-73 B145.935'\n"
       "1 warning\n", "145.935"},
      {"a unit after a number with a letter, its name apart", kDoc + kBeacons + "13001:  \tB145.935 MHz\n",
       "@:3: warning: no frequency in 'MHz' (a unit or mode word where the frequency is read; the number is in 'B145.935'): nothing stored for object 13001; write it as '13001: B145.935'\n"
       "1 warning\n", "145.935"},
      {"a mode word where the frequency is read", kDoc + kBeacons + "20440: DOVE-17 fm\n",
       "@:3: warning: no frequency in 'fm' (a unit or mode word where the frequency is read): nothing stored for object 20440\n"
       "1 warning\n"},
      {"frequency as the fourth word", kDoc + kBeacons + "13001: BIRD-3 mode JA F435.800\n",
       "@:3: warning: no frequency in 'JA' (the third word after the object number; later words are never read): nothing stored for object 13001; write it as '13001: BIRD-3 F435.800'\n"
       "1 warning\n", "435.800"},
      {"frequency in kHz as the fourth word", kDoc + kBeacons + "13001: BIRD-3 mode JA 435800 telemetry\n",
       "@:3: warning: no frequency in 'JA' (the third word after the object number; later words are never read): nothing stored for object 13001; write it as '13001: BIRD-3 B435.800'\n"
       "1 warning\n", "435.800"},
      {"a letter of two bytes before the number", kDoc + kBeacons + "13001: BIRD-1 \xc3\xa9" "145.8\n",
       "@:3: warning: no frequency in '\xc3\xa9" "145.8' ('\xc3\xa9' is a character of 2 bytes, and only the first byte is skipped): nothing stored for object 13001; write it as '13001: BIRD-1 B145.8'\n"
       "1 warning\n", "145.800"},
      {"no number", kDoc + kBeacons + "13001: BIRD-1\n",
       "@:3: warning: no frequency in 'BIRD-1': nothing stored for object 13001\n"
       "1 warning\n"},
      {"object alone", kDoc + kBeacons + "07004:\n",
       "@:3: warning: beacon line without a frequency word: nothing stored for object 7004\n"
       "1 warning\n"},
      {"plural keyword", kDoc + "Beacon frequencies:\n" + kEntry,
       "@:2: warning: 'Beacon frequencies:' does not open a beacon section (the keyword lines are 'Beacon frequency:' and 'Frequence balise:')\n"
       "1 warning\n", "437.150"},
      {"space before the colon", kDoc + "  Beacon frequency :\n" + kEntry,
       "@:2: warning: 'Beacon frequency :' does not open a beacon section (the keyword lines are 'Beacon frequency:' and 'Frequence balise:')\n"
       "1 warning\n", "437.150"},
      {"no colon", kDoc + "Beacon Frequency\r\n" + kEntry,
       "@:2: warning: 'Beacon Frequency' does not open a beacon section (the keyword lines are 'Beacon frequency:' and 'Frequence balise:')\n"
       "1 warning\n", "437.150"},
      {"accent", kDoc + "Fr\xc3\xa9quence balise:\n" + kEntry,
       "@:2: warning: 'Fr\xc3\xa9quence balise:' does not open a beacon section (the keyword lines are 'Beacon frequency:' and 'Frequence balise:')\n"
       "1 warning\n", "437.150"},
      {"number glued to the keyword", kDoc + "Beacon frequency:145.8\n" + kEntry,
       "@:2: warning: 'Beacon frequency:145.8' does not open a beacon section (the keyword lines are 'Beacon frequency:' and 'Frequence balise:')\n"
       "1 warning\n", "437.150"},
      {"continuation without spaces", kDoc + ":text\n",
       "@:2: warning: continuation line loses 'text' (a document line starts at its seventh character)\n"
       "1 warning\n", "13001.SAT:\ntext"},
      {"continuation with a doubled colon", kDoc + "::     text\n",
       "@:2: warning: continuation line loses ':' (a document line starts at its seventh character)\n"
       "1 warning\n", "13001.SAT:text"},
      {"continuation with a tab", kDoc + ":\tTabbed text\n",
       "@:2: warning: continuation line loses '\\tTabb' (a document line starts at the line's seventh byte, and a tab is one byte)\n"
       "1 warning\n", "13001.SAT:\nTabbed text"},
      {"indented object line", "  12345: text\n",
       "@:1: warning: indented object line: its document line starts at its seventh character, '5: text'\n"
       "1 warning\n", "12345.SAT:\n text"},
      {"line of 161 characters ends a beacon section",
       kBeacons + "13001: X145.8" + std::string(148, ' ') + "\n21002: X437.2\n",
       "@:2: warning: line of 161 bytes or more before its line feed: read in pieces of at most 161 bytes, each taken as a line of its own\n"
       "@:3: warning: the beacon section ended at line 2, a blank line: 1 object line with a frequency from here on is filed as a documentation block, not a beacon entry\n"
       "2 warnings\n", "437.200"},
      {"one warning for a line of many pieces inside a block", kDoc + ":     " + std::string(400, 'x') + "\n",
       "@:2: warning: line of 161 bytes or more before its line feed: read in pieces of at most 161 bytes, each taken as a line of its own; 245 characters of it not copied into 13001.SAT, whose line from it has no line end\n"
       "1 warning\n"},
      {"a piece taken as an object line", std::string(161, 'x') + "13001: doc\n",
       "@:1: warning: line of 161 bytes or more before its line feed: read in pieces of at most 161 bytes, each taken as a line of its own\n"
       "1 warning\n"},
      {"line numbers of the file after long lines",
       std::string(400, 'x') + "\n" + std::string(170, 'y') + "\n" + kBeacons + "13001: 436.795\n\x1a more",
       "@:4: warning: frequency word '436.795' read as 36.795 (its first character is never part of the number): write it as 'B436.795'\n"
       "@:5: warning: a Ctrl-Z ends the bulletin here: the text after it is not read\n"
       "2 warnings\n", "436.795"},
      {"section ended by an object line without a number",
       kBeacons + "13001: BIRD-1 B145.826\nAO-51: no news\n21002: BIRD-2 B437.150\n",
       "@:4: warning: the beacon section ended at line 3, 'AO-51:' (no valid object number): 1 object line with a frequency from here on is filed as a documentation block, not a beacon entry\n"
       "1 warning\n", "437.150"},
      {"blank line under the keyword line",
       kBeacons + "\n13001: BIRD-1 B145.826\n21002: BIRD-2 (437.150)\n21002: BIRD-2 no news\n",
       "@:3: warning: the beacon section ended at line 2, a blank line: 2 object lines with a frequency from here on are filed as documentation blocks, not beacon entries\n"
       "1 warning\n"},
      {"continuation lines after free text", kDoc + ":     text.\nFree text\n:     one\n\n:     two\n",
       "@:4: warning: continuation lines not copied from here on: line 3, a line of free text, ended the block of 13001.SAT; 2 continuation lines after it are not copied\n"
       "1 warning\n"},
      {"one line that ended a block, told once for every run it cuts off",
       kDoc + ":     text.\nFree text\n:     one\nMore text\n:     two\n",
       "@:4: warning: continuation lines not copied from here on: line 3, a line of free text, ended the block of 13001.SAT; 2 continuation lines and 1 more line of free text after it are not copied\n"
       "1 warning\n"},
      {"continuation lines after an object line without a number", kDoc + "AO-51: x\n:     one\n",
       "@:3: warning: continuation lines not copied from here on: line 2, 'AO-51:' (a word and a colon, no object number), ended the block of 13001.SAT; 1 continuation line after it is not copied (a line of a block starts with ':     ')\n"
       "1 warning\n", "13001.SAT:one"},
      {"continuation lines after an object line near miss", kDoc + "00000: x\n:     one\n",
       "@:2: warning: '00000:' is not an object line (00000 is no object number): it ended the block of 13001.SAT, and the continuation line after it is not copied\n"
       "1 warning\n"},
      {"continuation lines after a section, into the document before it",
       kDoc + kBeacons + "21002: X437.2\n\n:     one\n:     two\n",
       "@:5: warning: continuation lines copied into 13001.SAT from here on: it was opened at line 1, before the beacon section at line 2\n"
       "1 warning\n"},
      {"continuation lines of the usual form after a section, into the document before it",
       kDoc + kBeacons + "21002: X437.2\n\n:     Mode B in sunlight.\n",
       "@:5: warning: continuation lines copied into 13001.SAT from here on: it was opened at line 1, before the beacon section at line 2\n"
       "1 warning\n"},
      {"continuation lines after a section, no document open",
       kBeacons + "21002: X437.2\n\n:     one\n",
       "@:4: warning: continuation lines not filed from here on: no documentation block is open after the beacon section at line 1\n"
       "1 warning\n"},
      {"an element set straight after a block's title",
       "27607: SAUDISAT-1C\n1 27607U 02058C   26355.50000000  .00000023  00000-0  10000-3 0  9993\n"
       "2 27607  64.5000 100.1234 0050000 150.1234 212.1234 14.75012345123456\n\nNews\n",
       "@:2: warning: '1 27607U 02058C   26355.50000000  .00...' ends the block of 27607.SAT, which holds only its title: it and the 1 line after it are not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n"
       "1 warning\n", "27607.SAT:2 27607"},
      {"a paragraph's last wrapped word without its colon",
       "13001: BIRD-1\n:     Packets come down through\nAPRS.\n\n:     Not copied either.\n",
       "@:3: warning: 'APRS.' ends the block of 13001.SAT: it is not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n"
       "@:5: warning: continuation lines not copied from here on: line 3, a line of free text, ended the block of 13001.SAT; 1 continuation line after it is not copied (a line of a block starts with ':     ')\n"
       "2 warnings\n", "13001.SAT:Not copied"},
      {"wrapped lines in lower case without their colon, then a continuation line",
       "13001: BIRD-1\n:     The crew ran the station\nand the repeater stays on\n\tuntil May.\n:     lost\n\n",
       "@:3: warning: 'and the repeater stays on' ends the block of 13001.SAT: it and the 2 lines after it are not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n"
       "1 warning\n", "13001.SAT:lost"},
      {"a near miss after a block's title is told as such, not as one of the lines cut off",
       kDoc + "free text\n7530: AO-7\n:     a note\n",
       "@:2: warning: 'free text' ends the block of 13001.SAT, which holds only its title: it is not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n"
       "@:3: warning: '7530:' is not an object line (four digits, where an object number has five digits: '07530:' if it is object 7530): nothing filed, and the continuation line after it is not copied\n"
       "2 warnings\n", "~13001.SAT:free text"},
      {"a keyword near miss after a block's title is told as such",
       kDoc + "free text\nBeacon frequencies:\n" + kEntry,
       "@:2: warning: 'free text' ends the block of 13001.SAT, which holds only its title: it is not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n"
       "@:3: warning: 'Beacon frequencies:' " NEAR_MISS "\n"
       "2 warnings\n", "437.150"},
      {"an accented keyword over an entry", "Fr\xc3\xa9quence balise:\n21002: BIRD-2 B437.505\n",
       "@:1: warning: 'Fr\xc3\xa9quence balise:' " NEAR_MISS "\n"
       "1 warning\n", "437.505"},
      {"a keyword near miss over an entry that is not its first line",
       "Beacon frequencies:\n25544: ISS news\n13001: BIRD-1 437,305\n",
       "@:1: warning: 'Beacon frequencies:' " NEAR_MISS "\n"
       "1 warning\n"},
      {"entries as operators write them under a blank line",
       kBeacons + "\n25544: ISS 145.800 MHz\n39444: FUNcube-1 B145.935\n21002: X437,305\n",
       "@:3: warning: the beacon section ended at line 2, a blank line: 3 object lines with a frequency from here on are filed as documentation blocks, not beacon entries\n"
       "1 warning\n"},
      {"a section ended by a name with a colon, object lines without a frequency after it",
       kBeacons + "13001: BIRD-1 B145.800\nAO-13: USB beacon, see above\n40967: AO-85 news\n43017: AO-91 notes\n\n25544: ISS notes\n",
       "@:4: warning: the beacon section ended at line 3, 'AO-13:' (no valid object number): 2 object lines from here on are filed as documentation blocks, not beacon entries\n"
       "1 warning\n"},
      {"a block straight after a section's last entry, its title without a frequency",
       kBeacons + "13001: BIRD-1 B145.800\n07530: AO-7\n:     Mode B in sunlight.\n:     Mode A in eclipse.\n\n",
       "@:3: warning: '07530:' follows the beacon section without a blank line: read as a beacon entry that gives no frequency, and its 2 continuation lines are not copied (put a blank line before it to start a documentation block)\n"
       "1 warning\n", "7530.SAT:Mode A"},
      {"a block straight after a section's last entry, its title with a frequency",
       kBeacons + "13001: BIRD-1 B145.800\n21002: BIRD-2 B437.150\n:     Mode B in sunlight.\n",
       "@:3: warning: '21002:' follows the beacon section without a blank line: read as a beacon entry, and its continuation line is not copied (put a blank line before it to start a documentation block)\n"
       "1 warning\n", "21002.SAT:Mode B"},
      {"lines of a section that are no entries",
       kBeacons + "FUNcube-1: B145.935 telemetry\nDove 17: F145.825\n13001: BIRD-1 B145.800\n:     a note\n",
       "@:2: warning: 'FUNcube-1: B145.935 telemetry' in the beacon section is no beacon entry (an entry starts with its five-digit object number and a colon): nothing filed, nor from the 1 line after it\n"
       "@:4: warning: '13001:' follows the beacon section without a blank line: read as a beacon entry, and its continuation line is not copied (put a blank line before it to start a documentation block)\n"
       "2 warnings\n", "13001.SAT:a note"},
      {"a continuation line straight under the keyword line", kBeacons + ":     a note\n13001: BIRD-1 B145.800\n",
       "@:2: warning: ':     a note' in the beacon section is no beacon entry (an entry starts with its five-digit object number and a colon): nothing filed\n"
       "1 warning\n"},
      {"years before a colon, told when continuation lines follow",
       kDoc + "1899: x\n1900: OSCAR news\n:     text\n:     more\n1900: news\n2099: x\n:    y\n2100: x\n",
       "@:2: warning: '1899:' is not an object line (four digits, where an object number has five digits: '01899:' if it is object 1899): it ended the block of 13001.SAT\n"
       "@:3: warning: '1900:' is not an object line (four digits, where an object number has five digits: '01900:' if it is object 1900): nothing filed, and the 2 continuation lines after it are not copied\n"
       "@:7: warning: '2099:' is not an object line (four digits, where an object number has five digits: '02099:' if it is object 2099): nothing filed, and the continuation line after it is not copied\n"
       "@:9: warning: '2100:' is not an object line (four digits, where an object number has five digits: '02100:' if it is object 2100): nothing filed\n"
       "4 warnings\n"},
      {"a year straight after a block, then its lines", kDoc + ":     text.\n1902: OSCAR-4 news\n:     text\n",
       "@:3: warning: '1902:' is not an object line (a year before a colon): it ended the block of 13001.SAT, and the continuation line after it is not copied (as a line of the block, write it as ':     1902: OSCAR-4 news')\n"
       "1 warning\n", "13001.SAT:1902: OSCAR-4"},
      {"one systematic slip on many lines",
       kDoc + ":    one\n:    two\n:    three\n:    four\n:    five\n:  other\n:    six\n",
       "@:2: warning: continuation line loses 'o' (a document line starts at its seventh character)\n"
       "@:3: warning: continuation line loses 't' (a document line starts at its seventh character)\n"
       "@:4: warning: continuation line loses 't' (a document line starts at its seventh character)\n"
       "@:5: warning: 2 more lines like line 2, up to line 6, lose the text before their seventh character as that line does (a document line starts at a line's seventh character)\n"
       "@:7: warning: continuation line loses 'oth' (a document line starts at its seventh character)\n"
       "@:8: warning: continuation line loses 's' (a document line starts at its seventh character)\n"
       "6 warnings\n", "13001.SAT:\nsix"},
      {"a later piece read as a beacon line without a frequency: no fix, which would replace the line whole",
       kBeacons + "13001: X145.8\n" + std::string(161, 'x') + "21002: BIRD-2 437.150 MHz\n",
       "@:3: warning: line of 161 bytes or more before its line feed: read in pieces of at most 161 bytes, each taken as a line of its own\n"
       "@:3: warning: no frequency in 'MHz' (a unit or mode word where the frequency is read; the number is in '437.150'): nothing stored for object 21002\n"
       "2 warnings\n"},
      {"rows after a block, shaped like its copied row",
       kDoc + ":     | a | b |\n\n| c | d |\n| e | f |\n",
       "@:4: warning: '| c | d |' ends the block of 13001.SAT: it and the 1 line after it are not copied, though shaped like the table row copied at line 2 (a line of a block starts with ':     ')\n"
       "1 warning\n", "13001.SAT:| e | f |"},
      {"a row cut into pieces, the later one an object line: no row told, whose fix would replace the line whole",
       kDoc + ":     | a |\n| " + std::string(157, 'x') + " |21002: doc\n",
       "@:3: warning: line of 161 bytes or more before its line feed: read in pieces of at most 161 bytes, each taken as a line of its own\n"
       "1 warning\n"},
      {"a piece of 161 characters that opens a beacon section",
       std::string(161, 'x') + "Beacon frequency:\n13001: X145.8\n",
       "@:1: warning: line of 161 bytes or more before its line feed: read in pieces of at most 161 bytes, each taken as a line of its own\n"
       "1 warning\n"},
      {"a block that ends in a cut piece", kDoc + ":     " + std::string(155, 'x') + "cut off\n\n21002: next\n",
       "@:2: warning: line of 161 bytes or more before its line feed: read in pieces of at most 161 bytes, each taken as a line of its own; 7 characters of it not copied into 13001.SAT, whose line from it has no line end\n"
       "1 warning\n"},
      {"a long line copied whole but for its pieces' prefixes", kDoc + ":     " + std::string(155, 'x') + ":     end\n",
       "@:2: warning: line of 161 bytes or more before its line feed: read in pieces of at most 161 bytes, each taken as a line of its own; 6 characters of it not copied into 13001.SAT\n"
       "1 warning\n"},
      {"space before the object line's colon", kDoc + "21002 : BIRD-2 news\n",
       "@:2: warning: '21002 :' is not an object line (a space inside the number or before its colon: write '21002:'): it ended the block of 13001.SAT\n"
       "1 warning\n", "21002.SAT:BIRD-2 news"},
      {"four digits", "7530: AO-7 news\n" + kDoc,
       "@:1: warning: '7530:' is not an object line (four digits, where an object number has five digits: '07530:' if it is object 7530): nothing filed\n"
       "1 warning\n"},
      {"four digits, a space before the colon", "1234 :text\n" + kDoc,
       "@:1: warning: '1234 :' is not an object line (a space inside the number or before its colon: write '01234:'): nothing filed\n"
       "1 warning\n", "1234.SAT:text"},
      {"six digits", kDoc + kBeacons + "130010: X145.8\n21002: X437.2\n",
       "@:3: warning: '130010:' is not an object line (six digits: an object number has five): nothing filed\n"
       "1 warning\n"},
      {"a letter among the digits", kBeacons + "13OO1: X145.8\n",
       "@:2: warning: '13OO1:' is not an object line (a letter O or l among the digits, where an object number has five digits: '13001:' if it is object 13001): it ended the beacon section\n"
       "@: warning: no documentation block and no beacon entry in 2 lines: nothing filed\n"
       "2 warnings\n"},
      {"keyword with a unit", "Beacon frequency (MHz):\n" + kEntry,
       "@:1: warning: 'Beacon frequency (MHz):' " NEAR_MISS "\n"
       "1 warning\n", "437.150"},
      {"keyword with another word", "Beacon frequency list:\n" + kEntry,
       "@:1: warning: 'Beacon frequency list:' " NEAR_MISS "\n"
       "1 warning\n", "437.150"},
      {"one-word keyword, Latin-1, a table head between", "Fr\xe9quences:\n Object  Frequency\n" + kEntry,
       "@:1: warning: 'Fr\\xe9quences:' " NEAR_MISS "\n"
       "1 warning\n", "437.150"},
      {"text after a Ctrl-Z inside a line", kDoc + ":     end\x1a\n21002: joined\n",
       "@:2: warning: a Ctrl-Z ends the bulletin here: the text after it is not read\n"
       "1 warning\n"},
      {"text after a Ctrl-Z at a line start", kDoc + "\x1a\n\n21002: joined\n",
       "@:2: warning: a Ctrl-Z ends the bulletin here: the text after it is not read\n"
       "1 warning\n"},
      {"nothing filed", "just some text\nand more\n",
       "@: warning: no documentation block and no beacon entry in 2 lines: nothing filed\n"
       "1 warning\n"},
      {"binary file", std::string("\x7f" "ELF\x02\x01\0\0\n\0\0\0", 12),
       "@: warning: no documentation block and no beacon entry in 2 lines: nothing filed\n"
       "1 warning\n"},
      {"same object, other frequency",
       kBeacons + "13001: X145.8\n13001: X145.9\n13001: X145.9\n",
       "@:2: warning: frequency 145.800 for object 13001 is replaced by 145.900 from line 4 (the later line wins)\n"
       "1 warning\n"},
      {"object not in SATEL.DAT", kBeacons + "55555: X1.5\n13001: X2.5\n",
       "@:2: warning: object 55555 has no record in SATEL.DAT: its frequency 1.500 is not stored\n"
       "1 warning\n"},
      {"cut record dropped", kBeacons + "13001: X2.5\n",
       "SATEL.DAT: warning: ends in a cut record of 100 bytes (SATEL.DAT's length is not a multiple of 138): it is dropped\n"
       "1 warning\n", nullptr,
       two_records() + std::string(100, 'r')},
      {"cut record completed", kBeacons + "13001: X2.5\n",
       "SATEL.DAT: warning: ends in a cut record of 135 bytes (SATEL.DAT's length is not a multiple of 138): it is completed with 3 zero bytes\n"
       "1 warning\n", nullptr,
       two_records() + satel_record("BIRD-3", 24003, 1.0).substr(0, 135)},
  };
  return cases;
}
// clang-format on

TEST(RunWarningsTest, EachWarningAndNothingElseChanges) {
  for (const WarningCase& c : warning_cases()) {
    SCOPED_TRACE(c.description);
    const BoardResult shown = run_case(c.bulletin, c.database, false);
    const BoardResult discarded = run_case(c.bulletin, c.database, true);
    EXPECT_EQ(shown.err, with_prefix(c.expected_err));
    EXPECT_EQ(discarded.err, "");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.status, discarded.status);
    EXPECT_EQ(shown.out, discarded.out);
    // The update time is the fixed clock's: the files are the same bytes.
    EXPECT_EQ(shown.files, discarded.files);
    // The fixes, applied, file the lines as meant and leave nothing to warn.
    const std::vector<LineFix> fixes = testing::all_fixes(shown.diagnostics);
    EXPECT_EQ(!fixes.empty(), c.meant != nullptr);
    if (fixes.empty() || c.meant == nullptr) continue;
    const BoardResult fixed = run_case(testing::apply_fixes(c.bulletin, fixes), c.database, false);
    const bool more_slips = c.meant[0] == '~';
    // Every warning with a fix is gone, and no other comes.
    std::vector<std::string> left;
    for (const Diagnostic& d : shown.diagnostics) {
      if (d.fixes.empty()) left.push_back(d.text);
      if (d.fixes.empty() || !more_slips) continue;
      for (const Diagnostic& after : fixed.diagnostics) {
        EXPECT_FALSE(after.kind == d.kind && after.line == d.line) << after.text;
      }
    }
    std::vector<std::string> after;
    for (const Diagnostic& d : fixed.diagnostics) after.push_back(d.text);
    if (!more_slips) {
      EXPECT_EQ(after, left);
    }
    EXPECT_TRUE(filed_as_meant(fixed, c.meant + (more_slips ? 1 : 0))) << fixed.out;
  }
}

// Bulletins as careful writers send them give no warning at all.
TEST(RunWarningsTest, CarefulBulletinsAreQuiet) {
  // Each text keeps close to a line that does warn. "Beacon frequency: (MHz)" opens a section,
  // where "Beacon frequency (MHz):" does not. "(437.150)" is read whole, since only its first
  // character, the bracket, is skipped. In "BIRD-1 mode-B B145.870 FM voice" the frequency is the
  // third word, and the words after it are no fault. An entry repeated with the same frequency
  // replaces nothing and so is not told.
  const std::string cases[] = {
      // A board header, a table, indented prose and a closing Ctrl-Z.
      "R:951503/0905Z @:VARNO.FR #:1234 [Ostrevin] $:AMSAT-95-11\r\n"
      "From: F6XYZ@VARNO.FR\r\nTo: SAT@WW\r\nSubject: Weekly satellite news\r\n\r\n"
      "   Satellite      Mode    Beacon (MHz)   Status\r\n"
      "   BIRD-1         B       145.870        operational\r\n"
      "   BIRD-2         J       437.150        battery low\r\n\r\n"
      "        The beacon frequency of BIRD-1 moved last week; the\r\n"
      "    frequencies below are the ones now heard.\r\n\r\n"
      "13001: BIRD-1 overview\r\n:     Launched last year.\r\n:\r\n\r\n"
      ":     After a blank line.\r\n:       Indented further.\r\n"
      "Beacon frequency: (MHz)\r\n13001: BIRD-1 B145.870\r\n21002: BIRD-2 (437.150)\r\n"
      "13001: BIRD-1 B145.870\r\n\r\n73 de F6XYZ\r\n\x1a\x1a\r\n\0\0",
      // Keplerian elements, in both formats.
      "BIRD-1\n"
      "1 13001U 95012A   95074.50000000  .00000023  00000-0  10000-3 0  9991\n"
      "2 13001  98.6000 270.0000 0011000  90.0000 270.0000 14.20000000 12345\n\n"
      "Satellite: BIRD-1\nCatalog number: 13001\nEpoch time:      95074.50000000\n"
      "Element set:     999\nInclination:       98.6000 deg\nBeacon:          145.8700 MHz\n"
      "Frequency: 145.870\nBeacon frequencies of all objects follow.\n\n"
      "Frequence balise:\n13001: BIRD-1 mode-B B145.870 FM voice\n21002: F437.150\n",
      // A block whose last line is a colon alone, without a line feed.
      "Beacon frequency:\n13001: BIRD-1 B145.870\n\n21002: BIRD-2\n:     Last line.\n:",
  };
  for (const std::string& bulletin : cases) {
    // Run with the warnings shown, as the check is that there are none to show; with the
    // discarding sink it would pass for any bulletin.
    const BoardResult run = run_case(bulletin, two_records(), false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << bulletin;
    // Keeps the quiet result from being an empty one: a beacon section must have been recognised
    // and a frequency must have reached the database, so every bulletin in the list needs an entry
    // for one of the two records.
    EXPECT_NE(run.out.find("Updating SATEL.DAT data base:"), std::string::npos);
  }
}

// Weekly news as operators write it, in English and in French (Latin-1 and
// UTF-8): paragraphs of 200 to 400 characters, element sets in both forms,
// continuation lines after blank lines, lines that start with a keyword's
// words or with digits. They file blocks and entries, and warn about nothing.
TEST(RunWarningsTest, CarefulNewsIsQuiet) {
  // Every object whose frequency a fixture gives needs a record here, or the run would warn that
  // the frequency is not stored and the quiet check would fail. An entry for a new object in one
  // of the fixtures therefore calls for a record in this list.
  const std::string database =
      satel_record("ISS", 25544, 145.8) + satel_record("AO-73", 39444, 145.9) +
      satel_record("AO-7", 7530, 145.9) + satel_record("AO-91", 43017, 145.9) +
      satel_record("FO-29", 24278, 435.8);
  // The fixtures are reached from the directory that ORBNOTE_EXAMPLES names, one level up and then
  // down into tests/bulletins, so moving either directory breaks the path. The first part is made
  // a string so that the rest can be appended to it.
  const std::string dir = std::string(ORBNOTE_EXAMPLES) + "/../tests/bulletins/";
  for (const char* name : {"careful-news.txt", "careful-nouvelles-latin1.txt",
                           "careful-nouvelles-utf8.txt", "careful-status.txt"}) {
    SCOPED_TRACE(name);
    // The text is passed on as read, in its own encoding. An accented e is one byte in Latin-1 and
    // two in UTF-8, so the two French files can differ in line length and in the place of the
    // seventh byte even where their words agree.
    const std::string bulletin = testing::read_file(dir + name);
    // Stops the test at once when there is no text to check, so that the failure points to the
    // fixture and not to the warnings of a run on an empty bulletin.
    ASSERT_FALSE(bulletin.empty());
    const BoardResult run = run_case(bulletin, database, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Together with the next check it proves that the fixture did both kinds of work, a document
    // block and a database change. A fixture that lost one of them would still be quiet but would
    // no longer cover the warnings of that kind.
    EXPECT_NE(run.out.find("Updating document file"), std::string::npos);
    EXPECT_NE(run.out.find("Updating SATEL.DAT data base:"), std::string::npos);
  }
}

// Runs the fixture bulletin `name` of tests/bulletins with its warnings shown
// and discarded, checks that both runs did the same, and returns the first.
BoardResult run_fixture(const char* name, const std::string& database) {
  const std::string bulletin =
      testing::read_file(std::string(ORBNOTE_EXAMPLES) + "/../tests/bulletins/" + name);
  // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a result. With an empty text the run below therefore still takes place,
  // and its failures follow this one.
  EXPECT_FALSE(bulletin.empty()) << name;
  const BoardResult shown = run_case(bulletin, database, false);
  const BoardResult discarded = run_case(bulletin, database, true);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, discarded.out);
  // Covers the documents, the changed database and its backup in one comparison. The expected
  // warning text is left to the caller, which gets the run with the warnings shown.
  EXPECT_EQ(shown.files, discarded.files);
  return shown;
}

// The slips of real news, each told once, where it is, with what the run
// did; the run itself is the same as without warnings.
TEST(RunWarningsTest, SlipsOfRealNewsAreTold) {
  const std::string database =
      satel_record("ISS", 25544, 145.8) + satel_record("AO-73", 39444, 145.9) +
      satel_record("UO-11", 14781, 145.8) + satel_record("AO-91", 43017, 145.9) +
      satel_record("FO-29", 24278, 435.8);
  const BoardResult shown = run_fixture("slips-news.txt", database);
  // clang-format off
  EXPECT_EQ(shown.err, with_prefix(
      "@:6: warning: continuation lines not copied from here on: line 5, a line of free text, ended the block of 25544.SAT; 1 continuation line after it is not copied\n"
      "@:7: warning: '39444 :' is not an object line (a space inside the number or before its colon: write '39444:'): nothing filed, and the continuation line after it is not copied\n"
      "@:9: warning: '7530:' is not an object line (four digits, where an object number has five digits: '07530:' if it is object 7530): nothing filed, and the continuation line after it is not copied\n"
      "@:12: warning: 'Beacon frequency (MHz):' " NEAR_MISS "\n"
      "@:18: warning: the beacon section ended at line 17, 'UO-14:' (no valid object number): 2 object lines with a frequency from here on are filed as documentation blocks, not beacon entries\n"
      "@:24: warning: continuation lines copied into 43017.SAT from here on: it was opened at line 19, before the beacon section at line 21\n"
      "6 warnings\n"));
  // clang-format on
  // What the warnings tell of: the misfiled entries and note are in documents.
  EXPECT_NE(shown.files.at("25544.SAT").find("ISS B145.800"), std::string::npos);
  EXPECT_NE(shown.files.at("43017.SAT").find("FUNcube-1 sends"), std::string::npos);
}

// Status notes with the misplaced lines real bulletins show next to blocks
// and sections: each told once, at the file's own line, with what the run
// did; the run itself is the same as without warnings.
TEST(RunWarningsTest, MisplacedLinesOfStatusNotesAreTold) {
  const std::string database =
      satel_record("ISS", 25544, 145.8) + satel_record("DOVE-17", 20440, 145.8) +
      satel_record("AO-73", 39444, 145.9) + satel_record("AO-91", 43017, 145.9) +
      satel_record("UO-11", 14781, 145.8) + satel_record("AO-7", 7530, 145.9);
  const BoardResult shown = run_fixture("slips-status.txt", database);
  // clang-format off
  EXPECT_EQ(shown.err, with_prefix(
      "@:4: warning: '1 27607U 02058C   27001.50000000  .00...' ends the block of 27607.SAT, which holds only its title: it and the 1 line after it are not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n"
      "@:9: warning: 'APRS.' ends the block of 25544.SAT: it is not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n"
      "@:11: warning: 'Fr\xc3\xa9quence balise:' " NEAR_MISS "\n"
      "@:16: warning: the beacon section ended at line 15, a blank line: 3 object lines with a frequency from here on are filed as documentation blocks, not beacon entries\n"
      "@:23: warning: the beacon section ended at line 22, 'AO-13:' (no valid object number): 2 object lines from here on are filed as documentation blocks, not beacon entries\n"
      "@:28: warning: 'FUNcube-1: B145.935 telemetry' in the beacon section is no beacon entry (an entry starts with its five-digit object number and a colon): nothing filed, nor from the 1 line after it\n"
      "@:30: warning: '07530:' follows the beacon section without a blank line: read as a beacon entry that gives no frequency, and its 2 continuation lines are not copied (put a blank line before it to start a documentation block)\n"
      "@:34: warning: '1902:' is not an object line (four digits, where an object number has five digits: '01902:' if it is object 1902): it ended the block of 24278.SAT, and the continuation line after it is not copied\n"
      "@:38: warning: continuation line loses 'T' (a document line starts at its seventh character)\n"
      "@:39: warning: continuation line loses 'T' (a document line starts at its seventh character)\n"
      "@:40: warning: continuation line loses 'R' (a document line starts at its seventh character)\n"
      "@:41: warning: 2 more lines like line 38, up to line 42, lose the text before their seventh character as that line does (a document line starts at a line's seventh character)\n"
      "12 warnings\n"));
  // clang-format on
  // What the warnings tell of: the lines are in no document, the entries
  // under the blank line are documents.
  EXPECT_EQ(shown.files.at("27607.SAT").find("27607U"), std::string::npos);
  EXPECT_EQ(shown.files.at("25544.SAT").find("APRS."), std::string::npos);
  EXPECT_NE(shown.files.at("20440.SAT").find("DOVE-17 145.825 MHz"), std::string::npos);
}

// Fifty faults of one kind and one of another: ten shown, one line for the
// forty others, the count of all last.
TEST(RunWarningsTest, TenShownOfEachKind) {
  std::string bulletin = kBeacons;
  for (int i = 0; i < 50; ++i) bulletin += "13001: 145.8\n";
  bulletin += "55555: X1.5\n";
  const BoardResult run = run_case(bulletin, two_records(), false);
  std::string expected;
  for (int line = 2; line < 12; ++line) {
    expected += "@:" + std::to_string(line) +
                ": warning: frequency word '145.8' read as 45.800 (its first character is never "
                "part of the number): write it as 'B145.8'\n";
  }
  expected +=
      "@:52: warning: object 55555 has no record in SATEL.DAT: its frequency 1.500 is not stored\n"
      "40 more warnings of the kind 'frequency word's first character' not shown\n"
      "51 warnings\n";
  EXPECT_EQ(run.err, with_prefix(expected));
}

}  // namespace
}  // namespace orbnote
