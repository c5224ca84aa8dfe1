// The watch over misplaced lines on its own: each shape's warning, its line
// and text, and where its fixes, applied, file the lines. The watch is fed
// as the scan feeds it (scanner.cc, scan_lines), over bulletins of whole
// lines; where a line is filed comes from the line rule itself, so that a
// fix is judged by the same rules as the run (whole runs, with documents
// and pieces of long lines, are src/driver/run_warnings_test.cc).
#include "scanner/misplaced_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "scanner/words.h"
#include "testing/line_fixes.h"

namespace orbnote {
namespace {

// Where a line of a bulletin goes by the line rule: "title N", "doc N",
// "entry N", "keyword" or "-" (nowhere).
std::vector<std::string> filed(const std::string& bulletin) {
  std::vector<std::string> where;
  ScanState state;
  int32_t document = 0;
  for (size_t begin = 0; begin < bulletin.size();) {
    const size_t end = std::min(bulletin.find('\n', begin), bulletin.size() - 1) + 1;
    const LineStep step = step_line(state, std::string_view(bulletin).substr(begin, end - begin));
    begin = end;
    if (step.start_document) {
      document = state.object_number;
      where.push_back("title " + std::to_string(document));
    } else if (step.add_beacon) {
      where.push_back("entry " + std::to_string(state.object_number));
    } else if (step.keyword) {
      where.push_back("keyword");
    } else if (step.copy_tail && document != 0) {
      where.push_back("doc " + std::to_string(document));
    } else {
      where.push_back("-");
    }
  }
  return where;
}

struct Watched {
  std::string text;  // "LINE: TEXT" per warning
  std::vector<Diagnostic> diagnostics;
};

// Runs the watch over `bulletin` (whole lines, each with its line feed)
// as the scan does, with a beacon table that takes every entry.
Watched watch(const std::string& bulletin) {
  std::ostringstream err;
  Warnings warnings(&err);
  testing::DiagnosticRecorder recorder;
  warnings.set_sink(&recorder);
  BeaconTable table;
  MisplacedLineWatch watch(warnings);
  ScanState state;
  int64_t line_number = 0;
  for (size_t begin = 0; begin < bulletin.size();) {
    const size_t end = std::min(bulletin.find('\n', begin), bulletin.size() - 1) + 1;
    const std::string_view line = std::string_view(bulletin).substr(begin, end - begin);
    begin = end;
    ++line_number;
    const ScanMode mode_before = state.mode;
    const bool valid_before = state.object_valid;
    const LineStep step = step_line(state, line);
    if (step.usual_prefix && step.copy_tail && watch.takes_usual_copy(line)) continue;
    watch.piece(step, mode_before, valid_before, state, line, line_number, false, true);
    if (step.add_beacon &&
        !add_beacon_line(table, state.object_number, line_number, line, warnings, true)) {
      watch.hold_missing_frequency(state.object_number, line_number, line, false);
    }
    if (step.copy_tail && !step.usual_prefix &&
        (step.line_class == LineClass::kContinuation
             ? line.substr(1, 5) != "     "
             : step.line_class == LineClass::kObject && is_scan_space(line[0]))) {
      watch.lost_characters(step, line_number, line);
    }
    watch.line(step, mode_before, valid_before, state, line, line_number, false, true);
  }
  watch.finish();
  Watched watched;
  for (const Diagnostic& d : recorder.taken) {
    watched.text += std::to_string(d.line) + ": " + d.text + "\n";
  }
  watched.diagnostics = recorder.taken;
  return watched;
}

struct WatchCase {
  const char* description;
  std::string bulletin;
  std::string warnings;  // "LINE: TEXT\n" each
  // With every fix applied: where each line of the fixed bulletin goes (as
  // filed() gives it, joined by commas); empty when no fix is offered.
  std::string fixed_filed;
};

std::string joined(const std::vector<std::string>& where) {
  std::string text;
  for (const std::string& w : where) text += (text.empty() ? "" : ",") + w;
  return text;
}

// clang-format off
const WatchCase kCases[] = {
    // Lines lost in silence before, named now with their count.
    {"a table pasted after a blank line, then the block goes on",
     "27607: SO-50 table\n:     | arm | 145.850 |\n\n| AOS | 145.850 |\n| LOS | - |\n:     Passes are short.\n:     Keep it brief.\n",
     "6: continuation lines not copied from here on: line 4, a line of free text, ended the block of 27607.SAT; 2 continuation lines and 1 more line of free text after it are not copied (a line of a block starts with ':     ')\n",
     "title 27607,doc 27607,doc 27607,doc 27607,doc 27607,doc 27607,doc 27607"},
    {"a four-digit object line and the lines under it, across a bare colon",
     "7530: AO-7 news\n:     one\n:\n:     two\n\n07530: AO-7\n",
     "1: '7530:' is not an object line (four digits, where an object number has five digits: '07530:' if it is object 7530): nothing filed, and the 3 continuation lines after it are not copied\n",
     ""},
    {"a four-digit object line, its number shown by the bulletin",
     "07530: AO-7 beacon\n:     Mode B.\n\n7530: AO-7 news\n:     one\n",
     "4: '7530:' is not an object line (four digits: write five, with leading zeros, '07530:'): it ended the block of 7530.SAT, and the continuation line after it is not copied\n",
     "title 7530,doc 7530,doc 7530,title 7530,doc 7530"},
    {"a digit dropped at the end, the number from an earlier line",
     "25541: BIRD\n:     One.\n\n2554: BIRD note\n:     Two.\n",
     "4: '2554:' is not an object line (four digits: write '25541:'): it ended the block of 25541.SAT, and the continuation line after it is not copied\n",
     "title 25541,doc 25541,doc 25541,title 25541,doc 25541"},
    {"a letter for a digit, the number from an earlier line",
     "39444: AO-73\n:     On.\n39O44: AO-73 note\n:     Rate 1200 bd.\n",
     "3: '39O44:' is not an object line (a letter O or l among the digits: write '39444:'): it ended the block of 39444.SAT, and the continuation line after it is not copied\n",
     "title 39444,doc 39444,title 39444,doc 39444"},
    {"a year heading inside a block takes the continuation prefix, the next one too",
     "00965: Timeline\n:     The first decades.\n1961: OSCAR-1 in orbit.\n:     Built in a garage.\n1965: OSCAR-3.\n:     A transponder.\n",
     "3: '1961:' is not an object line (a year before a colon): it ended the block of 965.SAT, and the continuation line after it is not copied (as a line of the block, write it as ':     1961: OSCAR-1 in orbit.')\n"
     "5: '1965:' is not an object line (a year before a colon): nothing filed, and the continuation line after it is not copied (as a line of the block, write it as ':     1965: OSCAR-3.')\n",
     "title 965,doc 965,doc 965,doc 965,doc 965,doc 965"},
    {"the block's own element set after its lines",
     "23455: NOAA-14\n:     Weather images.\n\n1 23455U 94089A   25002.50000000  .00000050  00000-0  50000-4 0  9991\n2 23455  99.1000 100.0000 0010000 100.0000 260.0000 14.10000000 12345\n",
     "4: '1 23455U 94089A   25002.50000000  .00...' ends the block of 23455.SAT: it and the 1 line after it are not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n",
     "title 23455,doc 23455,doc 23455,doc 23455,doc 23455"},
    {"a packet monitor dump under a line that announces it",
     "25544: ISS\n:     The monitor heard these frames:\n1:Fm F4ABC To APRS Via ARISS\n=4512.30N/00510.10E`Field day\n\n",
     "3: '1:Fm F4ABC To APRS Via ARISS' ends the block of 25544.SAT: it and the 1 line after it are not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n",
     "title 25544,doc 25544,doc 25544,doc 25544,doc 25544"},
    {"a keyword near miss spans the entries it costs",
     "Beacon frequencies:\n21002: BIRD-2 B437.150\n13001: BIRD-1 B145.800\n\n",
     "1: 'Beacon frequencies:' does not open a beacon section (the keyword lines are 'Beacon frequency:' and 'Frequence balise:')\n",
     "keyword,entry 21002,entry 13001,-"},
    {"a keyword near miss after a cut section closes the cut: the block after it is none of the cut's",
     "Beacon frequency:\n13001: BIRD-1 B145.800\n\nBeacon frequencies:\n21002: BIRD-2 B437.150\n\n24003: BIRD-3 B435.800\n",
     "4: 'Beacon frequencies:' does not open a beacon section (the keyword lines are 'Beacon frequency:' and 'Frequence balise:')\n",
     "keyword,entry 13001,-,keyword,entry 21002,-,title 24003"},
    {"a French keyword near miss is told to take the French keyword",
     "Fr\xc3\xa9quences balises:\n21002: BIRD-2 B437.150\n",
     "1: 'Fr\xc3\xa9quences balises:' does not open a beacon section (the keyword lines are 'Beacon frequency:' and 'Frequence balise:')\n",
     "keyword,entry 21002"},
    {"a section cut by a blank line, its entries given a keyword line again",
     "Beacon frequency:\n13001: BIRD-1 B145.800\n\n21002: BIRD-2 B437.150\n24003: BIRD-3 B435.800\n",
     "4: the beacon section ended at line 3, a blank line: 2 object lines with a frequency from here on are filed as documentation blocks, not beacon entries\n",
     "keyword,entry 13001,-,keyword,entry 21002,entry 24003"},
    {"an entry and its note straight after: a blank line after the entry",
     "13001: BIRD-1\n:     Notes.\nBeacon frequency:\n13001: BIRD-1 B145.800\n:     Sent in CW.\n",
     "4: '13001:' follows the beacon section without a blank line: read as a beacon entry, and its continuation line is not copied (put a blank line after the entry to copy it into 13001.SAT, opened at line 1)\n",
     "title 13001,doc 13001,keyword,entry 13001,doc 13001,doc 13001"},
    {"an odd prefix under a fix is made usual too",
     "13001: BIRD-1\n:     Text.\nand more text\n:\tTabbed line.\n",
     "4: continuation lines not copied from here on: line 3, a line of free text, ended the block of 13001.SAT; 1 continuation line after it is not copied (a line of a block starts with ':     ')\n",
     "title 13001,doc 13001,doc 13001,doc 13001"},
    {"'https:' at a line's start is named for what it is",
     "25544: ISS\n:     Text.\nhttps://example.org/iss\n:     More text.\n",
     "4: continuation lines not copied from here on: line 3, 'https:' (a word and a colon, no object number), ended the block of 25544.SAT; 1 continuation line after it is not copied (a line of a block starts with ':     ')\n",
     "title 25544,doc 25544,doc 25544,doc 25544"},
    {"a bullet cut by the prefix is quoted whole",
     "25544: ISS\n:    \xe2\x80\xa2 first point\n",
     "2: continuation line loses '\xe2\x80\xa2' (a document line starts at the line's seventh byte, here inside a character)\n",
     "title 25544,doc 25544"},
    {"a continuation line's colon in the fifth column loses text only when text stands in the first six",
     "25544: ISS\n    : all of it copied\n    :cut\n",
     "3: continuation line loses 'c' (a document line starts at its seventh character)\n",
     "title 25544,doc 25544,doc 25544"},
    {"table rows after another block, shaped like those a block copied, with nothing after them",
     "27607: SO-50\n:     | arm   | 145.850 | - |\n\n22825: AO-27\n:     This week:\n\n| voice | 145.850 | 436.795 |\n| data  | 145.850 | 436.795 |\n\n",
     "7: '| voice | 145.850 | 436.795 |' ends the block of 22825.SAT: it and the 1 line after it are not copied, though shaped like the table row copied at line 2 (a line of a block starts with ':     ')\n",
     "title 27607,doc 27607,doc 27607,title 22825,doc 22825,doc 22825,doc 22825,doc 22825,doc 22825"},
    {"a numbered list going on with its block's numbering up to a keyword line, told before the section's warning",
     "44878: OPS-SAT\n:     9) Radio receiver\n10) Imaging payload\n11) Optical terminal\nBeacon frequency:\nOPS-SAT: B437.200\n",
     "3: '10) Imaging payload' ends the block of 44878.SAT: it and the 1 line after it are not copied, though shaped like the list item copied at line 2 (a line of a block starts with ':     ')\n"
     "6: 'OPS-SAT: B437.200' in the beacon section is no beacon entry (an entry starts with its five-digit object number and a colon): nothing filed\n",
     "title 44878,doc 44878,doc 44878,doc 44878,keyword,-"},
    {"rows before prose are none, the rows after the next block are told with their own fixes",
     "27607: SO-50\n:     | arm | - |\n\n| AOS | - |\nAll times UTC.\n\n22825: AO-27\n:     Text\n\n| LOS | - |\n| TCA | - |\n",
     "10: '| LOS | - |' ends the block of 22825.SAT: it and the 1 line after it are not copied, though shaped like the table row copied at line 2 (a line of a block starts with ':     ')\n",
     "title 27607,doc 27607,doc 27607,-,-,-,title 22825,doc 22825,doc 22825,doc 22825,doc 22825"},
    {"a bulleted item of one letter straight after its block's item",
     "43017: AO-91\n:     - FM\n- A\n",
     "3: '- A' ends the block of 43017.SAT: it is not copied, though shaped like the list item copied at line 2 (a line of a block starts with ':     ')\n",
     "title 43017,doc 43017,doc 43017"},
    {"an item of one letter, then rows after an object line without a valid number, which are none",
     "43017: AO-91\n:     1) FM\n2) A\n00000: separator\n3) B\n4) C\n",
     "3: '2) A' ends the block of 43017.SAT: it is not copied, though shaped like the list item copied at line 2 (a line of a block starts with ':     ')\n"
     "4: '00000:' is not an object line (00000 is no object number): nothing filed\n",
     "title 43017,doc 43017,doc 43017,-,-,-"},
    {"a table of one column straight after its block's row",
     "25544: ISS\n:     | FM voice |\n| APRS |\n",
     "3: '| APRS |' ends the block of 25544.SAT: it is not copied, though shaped like the table row copied at line 2 (a line of a block starts with ':     ')\n",
     "title 25544,doc 25544,doc 25544"},
    {"items after a line that announces them: told once, by the block's end",
     "25544: ISS\n:     1) Voice, on these days:\n2) Saturday\n3) Sunday\n",
     "3: '2) Saturday' ends the block of 25544.SAT: it and the 1 line after it are not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n",
     "title 25544,doc 25544,doc 25544,doc 25544"},
    {"one item alone that goes on with its block's numbering, told before the warning of a later line",
     "43017: AO-91\n:     1. FM voice\n\n2. Telemetry\n\n2554: x\nNext week more.\n",
     "4: '2. Telemetry' ends the block of 43017.SAT: it is not copied, though shaped like the list item copied at line 2 (a line of a block starts with ':     ')\n"
     "6: '2554:' is not an object line (four digits, where an object number has five digits: '02554:' if it is object 2554): nothing filed\n",
     "title 43017,doc 43017,doc 43017,doc 43017,doc 43017,-,-"},
    {"rows shaped like a block's, with continuation lines after them: told once, with the block's end",
     "27607: SO-50\n:     | arm | 145.850 |\n\n| AOS | 145.850 |\n\n:     Short passes.\n",
     "6: continuation lines not copied from here on: line 4, a line of free text, ended the block of 27607.SAT; 1 continuation line after it is not copied (a line of a block starts with ':     ')\n",
     "title 27607,doc 27607,doc 27607,doc 27607,doc 27607,doc 27607"},

    // Careful lines: no warning.
    {"rows after a block, but of no shape the blocks copied, under a heading, or before prose",
     "27607: SO-50\n:     | arm | 145.850 | - |\n:     1) Tone on\n:     - Short passes\n\n| AOS | LOS |\n\n"
     "43017: AO-91\n:     Text.\n\nPass table for the members:\n| AOS | 145.850 | - |\n\n"
     "24278: FO-29\n:     Text.\n\n| AOS | 145.850 | - |\nAll times are UTC.\n\n"
     "25544: ISS\n:     Text.\n\n5) Fifth point\n6) Sixth point\n\n"
     "43700: QO-100\n:     - Bulleted.\n\n- Pierre, F6ABC\n\n"
     "43701: QO-101\n:     Text.\n\n* Starred\n* Twice\n\n"
     "43702: QO-102\n:     Text.\n\n2) Going on with another block's list\n3) Third\n\n"
     "43703: QO-103\n:     1. First\n\n43704: QO-104\n:     Text.\n\n1.2 MHz shift on the downlink\n2.4 GHz beacon off\n\n"
     "43705: QO-105\n:     Text.\n\n| AOS | 145.850 | - |\n| LOS | 145.850 | - |\n- a line of another shape\n\n"
     "43706: QO-106\n:     9. Ninth\n\n10.\n\n"
     "43707: QO-107\n:     99) Ninety-ninth\n\n100) Hundredth\n101) And one\n\n"
     "43708: QO-108\n:     1) First\n\n1) A list of its own, of one item\n",
     "", ""},
    {"rows after a beacon section or inside one",
     "27607: SO-50\n:     | arm | 145.850 | - |\nBeacon frequency:\n27607: SO-50 B436.795\n\n| AOS | 145.850 | - |\n| LOS | 145.850 | - |\n", "", ""},
    {"a bare colon ends a paragraph, the next line may be anything",
     "25544: ISS\n:     Text.\n:\ngoes on here\n", "", ""},
    {"a sentence that goes on with a word in lower case, the last letter's too",
     "25544: ISS\n:     The crew works in\nzero gravity all week.\n",
     "3: 'zero gravity all week.' ends the block of 25544.SAT: it is not copied (a line of a block starts with ':     '; put a blank line before text meant for no block)\n",
     "title 25544,doc 25544,doc 25544"},
    {"schedule rows after a block are no near misses",
     "24278: FO-29 schedule\n:     Passes this week.\n\n 16   21:00-21:15\n 17   08:19:37\n", "", ""},
    {"telex and packet end markers under a block and a section",
     "25544: ISS\n:     Text\nNNNN\nBeacon frequency:\n25544: ISS B145.800\n/EX\n", "", ""},
    {"a heading inside a section is no entry",
     "Beacon frequency:\n25544: ISS B145.800\nNotes on the satellites follow\n\n", "", ""},
    {"an element set of another object after a block",
     "25544: ISS\n:     Text.\n\n1 23455U 94089A   25002.50000000  .00000050  00000-0  50000-4 0  9991\n", "", ""},
    {"a year line with no continuation lines after it",
     "25544: ISS\n:     Text.\n1998: the first module.\n", "", ""},
};
// clang-format on

TEST(MisplacedLineWatchTest, EachShapeToldWithItsFix) {
  for (const WatchCase& c : kCases) {
    SCOPED_TRACE(c.description);
    const Watched watched = watch(c.bulletin);
    EXPECT_EQ(watched.text, c.warnings);
    const std::vector<LineFix> fixes = testing::all_fixes(watched.diagnostics);
    EXPECT_EQ(fixes.empty(), c.fixed_filed.empty());
    if (fixes.empty()) continue;
    const std::string fixed = testing::apply_fixes(c.bulletin, fixes);
    EXPECT_EQ(joined(filed(fixed)), c.fixed_filed) << fixed;
    // Every line a warning speaks of lies in the bulletin.
    for (const Diagnostic& d : watched.diagnostics) {
      for (const LineSpan& span : d.lines) {
        EXPECT_LE(1, span.first);
        EXPECT_LE(span.first, span.last);
        EXPECT_LE(span.last, static_cast<int64_t>(filed(c.bulletin).size()));
      }
    }
  }
}

// A warning's lines count every line it says is lost: the span of a cut
// block runs from the line that ended it to the last lost line.
TEST(MisplacedLineWatchTest, SpansCountTheLinesLost) {
  const Watched watched = watch(
      "44878: OPS-SAT\n:     Experiments:\n\n2) Imaging\n3) Optical link\n:     Booked online.\n"
      "\nNews of the week follow.\n");
  ASSERT_EQ(watched.diagnostics.size(), 1u);
  const Diagnostic& d = watched.diagnostics[0];
  EXPECT_EQ(d.line, 6);
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0].first, 4);
  EXPECT_EQ(d.lines[0].last, 6);
  // The prose after the next blank line is none of it.
  ASSERT_EQ(d.fixes.size(), 2u);
  EXPECT_EQ(d.fixes[0].line, 4);
  EXPECT_EQ(d.fixes[0].text, ":     2) Imaging");
  EXPECT_EQ(d.fixes[1].line, 5);
}

// A span of more than kMaxFixes lines is told and counted whole, with no
// fix; up to it, with one edit per line (the watch keeps no more, so a long
// span costs no memory).
TEST(MisplacedLineWatchTest, ALongSpanIsCountedWithoutItsFix) {
  const struct {
    const char* what;
    std::string head;  // then `lines` rows "| N | x |", then a blank line
  } shapes[] = {
      {"rows shaped like the block's", "13001: BIRD-1\n:     | a | b |\n:     | c | d |\n"},
      {"free lines after a title alone", "21002: BIRD-2 news\n"},
  };
  for (const auto& shape : shapes) {
    for (size_t lines : {kMaxFixes, kMaxFixes + 1}) {
      SCOPED_TRACE(std::string(shape.what) + ", " + std::to_string(lines) + " lines");
      std::string bulletin = shape.head;
      for (size_t i = 0; i < lines; ++i) bulletin += "| " + std::to_string(i) + " | x |\n";
      const Watched watched = watch(bulletin + "\n");
      ASSERT_EQ(watched.diagnostics.size(), 1u) << watched.text;
      const Diagnostic& d = watched.diagnostics[0];
      const int64_t first =
          static_cast<int64_t>(std::count(shape.head.begin(), shape.head.end(), '\n')) + 1;
      ASSERT_EQ(d.lines.size(), 1u);
      EXPECT_EQ(d.lines[0].first, first);
      EXPECT_EQ(d.lines[0].last, first + static_cast<int64_t>(lines) - 1);
      EXPECT_NE(d.text.find(std::to_string(lines - 1) + " lines after it"), std::string::npos)
          << d.text;
      EXPECT_EQ(d.fixes.size(), lines <= kMaxFixes ? lines : 0u);
    }
  }
}

// A warning waiting for its count is told before a warning about a later
// line, so that the text form keeps the bulletin's order.
TEST(MisplacedLineWatchTest, WarningsInLineOrder) {
  const Watched watched = watch(
      "25544: ISS\n:     Text.\nMore text here.\n:     lost\n39444 : AO-73\n:     also lost\n");
  ASSERT_EQ(watched.diagnostics.size(), 2u) << watched.text;
  EXPECT_EQ(watched.diagnostics[0].line, 4);
  EXPECT_EQ(watched.diagnostics[1].line, 5);
}

}  // namespace
}  // namespace orbnote
