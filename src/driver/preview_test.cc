#include "driver/preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "platform/board.h"
#include "platform/file.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::read_file;
using testing::satel_record;
using testing::ScratchDir;

const RunStamp kStamp{2026, 12, 23, 6, 8, 39};
constexpr int64_t kCalendarTime = 1798006119;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string bulletin_line(const std::string& bulletin, int64_t number) {
  std::vector<std::string> lines = lines_of(bulletin);
  if (number < 1 || number > static_cast<int64_t>(lines.size())) return "";
  return lines[static_cast<size_t>(number - 1)];
}

std::string object_prefix(int32_t object_number) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%05d:", static_cast<int>(object_number));
  return prefix;
}

struct Board {
  std::string bulletin;
  std::map<std::string, std::string> files;  // besides the bulletin
  std::vector<std::string> directories;
  std::vector<std::string> read_only = {};  // files without write permission
};

// A preview as printed, read back line by line.
struct PrintedBlock {
  std::string document;
  bool new_file = false;
  int32_t object_number = 0;
  int64_t first_line = 0;
  int64_t line_count = 0;
  uint64_t bytes = 0;
};
struct PrintedChange {
  std::string name;
  int32_t object_number = 0;
  std::string new_frequency;
  int64_t line_number = 0;
};
struct Printed {
  std::vector<PrintedBlock> blocks;
  std::vector<PrintedChange> changes;
  std::vector<std::string> warnings;
  bool rotated = false;
  std::string stop;  // after "Run: would stop: "
  int exit_status = -1;
};

// Also checks the report's frame: its three sections in order, each with its
// lines or "  none", never both or neither.
Printed parse_preview(const std::string& text) {
  Printed printed;
  std::string section;
  std::vector<std::string> sections;
  std::map<std::string, int> lines;  // by section, "  none" counted as -1
  for (const std::string& line : lines_of(text)) {
    if (!section.empty() && line.rfind("  ", 0) == 0) {
      lines[section] += line == "  none" ? -1 : 1;
      if (line == "  none") {
        EXPECT_EQ(lines[section], -1) << section << " says none after its lines:\n" << text;
      }
    } else if (line.rfind("  ", 0) != 0) {
      section.clear();
    }
    if (line == "Documents:" || line == "Records:" || line == "Warnings:") {
      section = line;
      sections.push_back(line);
    } else if (line.rfind("Database: ", 0) == 0) {
      printed.rotated = line.find("would be rewritten") != std::string::npos;
    } else if (line.rfind("Run: would stop: ", 0) == 0) {
      printed.stop = line.substr(17);
    } else if (line.rfind("Run: would end with exit status ", 0) == 0) {
      printed.exit_status = std::stoi(line.substr(32));
    } else if (line == "  none") {
    } else if (section == "Documents:") {
      // "  DOC (new file|existing): object N, line L, C line(s), B bytes appended"
      const size_t open = line.find(" (");
      const size_t close = line.find("): ");
      if (line.rfind("  ", 0) != 0 || open == std::string::npos || close == std::string::npos) {
        ADD_FAILURE() << "not a block line: " << line;
        continue;
      }
      PrintedBlock block;
      block.document = line.substr(2, open - 2);
      block.new_file = line.substr(open + 2, close - open - 2) == "new file";
      int object = 0;
      long long first = 0, count = 0;
      unsigned long long bytes = 0;
      char word[16] = {};
      char tail[32] = {};
      EXPECT_EQ(std::sscanf(line.c_str() + close + 3,
                            "object %d, line %lld, %lld %15[a-z], %llu %31[a-z ]", &object, &first,
                            &count, word, &bytes, tail),
                6)
          << line;
      EXPECT_EQ(std::string(word), count == 1 ? "line" : "lines") << line;
      EXPECT_EQ(std::string(tail), "bytes appended") << line;
      block.object_number = object;
      block.first_line = first;
      block.line_count = count;
      block.bytes = bytes;
      printed.blocks.push_back(block);
    } else if (section == "Records:") {
      // "  NAME: object N, OLD -> NEW, line L"
      const size_t at = line.rfind(": object ");
      if (at == std::string::npos) {
        ADD_FAILURE() << "not a record line: " << line;
        continue;
      }
      PrintedChange change;
      change.name = line.substr(2, at - 2);
      int object = 0;
      long long number = 0;
      char old_frequency[64] = {}, new_frequency[64] = {};
      EXPECT_EQ(std::sscanf(line.c_str() + at, ": object %d, %63s -> %63[^,], line %lld", &object,
                            old_frequency, new_frequency, &number),
                4)
          << line;
      change.object_number = object;
      change.new_frequency = new_frequency;
      change.line_number = number;
      printed.changes.push_back(change);
    } else if (section == "Warnings:") {
      printed.warnings.push_back(line.substr(2));
    }
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"Documents:", "Records:", "Warnings:"})) << text;
  for (const std::string& name : sections) {
    EXPECT_NE(lines[name], 0) << name << " has no line, not even none:\n" << text;
  }
  return printed;
}

std::string print_preview(const std::string& bulletin, const std::string& dir,
                          Preview* result = nullptr) {
  FixedClock clock(kStamp, kCalendarTime);
  std::ostringstream out;
  Preview preview = print_preview_run(bulletin, BoardDir(dir), clock, out, [] {});
  if (result) *result = preview;
  return out.str();
}

// Previews the bulletin on a board, checks the preview left every file as it
// was, then runs orbnote there and checks the preview against what the run
// did. Returns the preview as printed.
Printed preview_then_run(const Board& setup) {
  ScratchDir board;
  board.write("bulletin.txt", setup.bulletin);
  for (const auto& [name, bytes] : setup.files) board.write(name, bytes);
  for (const std::string& name : setup.directories) board.make_dir(name);
  for (const std::string& name : setup.read_only) {
    std::filesystem::permissions(board.path(name),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }
  const std::map<std::string, std::string> before = board.files();

  Preview result;
  const std::string text = print_preview(board.path("bulletin.txt"), board.path(), &result);
  Printed preview = parse_preview(text);
  EXPECT_EQ(board.files(), before) << "the preview changed the board";
  EXPECT_EQ(preview.exit_status, result.exit_status) << text;
  EXPECT_EQ(static_cast<int64_t>(preview.blocks.size()), result.block_count);
  EXPECT_EQ(static_cast<int64_t>(preview.changes.size()), result.change_count);

  std::ostringstream out;
  std::ostringstream err;
  FixedClock clock(kStamp, kCalendarTime);
  platform::SystemBoard files{BoardDir(board.path())};
  RunContext context{out, err, clock, files};
  const int status = run_orbnote({board.path("bulletin.txt")}, context);
  const std::map<std::string, std::string> after = board.files();

  EXPECT_EQ(preview.exit_status, status);
  // The run's error stream, byte for byte.
  EXPECT_EQ(preview.warnings, lines_of(err.str()));
  // A stop the run explains on its error stream, in the same words.
  if (status != 0 && !preview.stop.empty()) {
    EXPECT_NE(err.str().find("orbnote: " + preview.stop + "\n"), std::string::npos)
        << preview.stop << "\n"
        << err.str();
  }

  // Blocks: the documents the console announces, in order, and the bytes
  // each document grew by.
  std::vector<std::string> announced;
  std::vector<std::string> record_lines;
  bool in_records = false;
  for (const std::string& line : lines_of(out.str())) {
    const std::string kUpdating = "Updating document file '";
    if (line.rfind("Error: impossible to create document file", 0) == 0) {
      announced.pop_back();  // the run stops there; the warning tells why
    } else if (line.rfind(kUpdating, 0) == 0) {
      announced.push_back(line.substr(kUpdating.size(), line.size() - kUpdating.size() - 1));
    } else if (line + "\n" == console::kUpdatingDatabase) {
      in_records = true;
    } else if (in_records && line.find(" lines processed") == std::string::npos) {
      record_lines.push_back(line + "\n");
    }
  }
  std::vector<std::string> previewed;
  std::map<std::string, uint64_t> grown;
  std::map<std::string, bool> seen;
  for (const PrintedBlock& block : preview.blocks) {
    previewed.push_back(block.document);
    grown[block.document] += block.bytes;
    EXPECT_EQ(block.document, document_file_name(block.object_number));
    EXPECT_EQ(bulletin_line(setup.bulletin, block.first_line).substr(0, 6),
              object_prefix(block.object_number));
    const bool first = !seen[block.document];
    seen[block.document] = true;
    EXPECT_EQ(block.new_file, first && before.count(block.document) == 0) << block.document;
  }
  EXPECT_EQ(previewed, announced);
  for (const auto& [name, bytes] : grown) {
    if (after.count(name) == 0) continue;  // a document the run could not open
    const size_t old_size = before.count(name) ? before.at(name).size() : 0;
    EXPECT_EQ(after.at(name).size() - old_size, bytes) << name;
  }

  // Records: the console lines of the run, change by change.
  std::vector<std::string> changed;
  for (const PrintedChange& change : preview.changes) {
    changed.push_back(console::record_changed(change.name, change.object_number,
                                              std::stod(change.new_frequency)));
    EXPECT_EQ(bulletin_line(setup.bulletin, change.line_number).substr(0, 6),
              object_prefix(change.object_number));
  }
  EXPECT_EQ(changed, record_lines);

  const bool rotated = status == 0 && before.count("SATEL.DAT") && after.count("SATEL.BAK") &&
                       after.at("SATEL.BAK") == before.at("SATEL.DAT") &&
                       after.count("SATEL.$$$") == 0;
  EXPECT_EQ(preview.rotated, rotated);
  EXPECT_EQ(result.rotated, rotated);
  return preview;
}

// `text` with the directories dropped from every path of "bulletin.txt"
// (whichever separator the system's paths use).
std::string without_directories(std::string text) {
  const std::string name = "bulletin.txt:";
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    if (at == 0 || (text[at - 1] != '/' && text[at - 1] != '\\')) continue;
    const size_t start = text.find_last_of(" '", at) + 1;
    text.erase(start, at - start);
    at = start;
  }
  return text;
}

TEST(PreviewTest, TheBundledExample) {
  Board setup;
  setup.bulletin = read_file(ORBNOTE_EXAMPLES "/bulletin.txt");
  setup.files["SATEL.DAT"] = read_file(ORBNOTE_EXAMPLES "/SATEL.DAT");
  preview_then_run(setup);
  ScratchDir copy;
  copy.write("bulletin.txt", setup.bulletin);
  copy.write("SATEL.DAT", setup.files["SATEL.DAT"]);
  // The warnings name the bulletin as typed: here in a scratch board.
  const std::string text =
      without_directories(print_preview(copy.path("bulletin.txt"), copy.path()));
  EXPECT_EQ(
      text,
      "Documents:\n"
      "  13001.SAT (new file): object 13001, line 4, 5 lines, 161 bytes appended\n"
      "  21002.SAT (new file): object 21002, line 9, 3 lines, 122 bytes appended\n"
      "  7004.SAT (new file): object 7004, line 12, 4 lines, 86 bytes appended\n"
      "  11006.SAT (new file): object 11006, line 30, 2 lines, 41 bytes appended\n"
      "Records:\n"
      "  BIRD-1: object 13001, 145.825 -> 145.870, line 18\n"
      "  BIRD-1: object 13001, 145.870 -> 145.880, line 27\n"
      "  BIRD-2: object 21002, 437.100 -> 437.150, line 19\n"
      "  BIRD-3: object 24003, 435.790 -> 435.800, line 21\n"
      "  OSCAR-TEST: object 7004, 29.400 -> 435.795, line 24\n"
      "  RS-TEST: object 30005, 145.950 -> 45.950, line 26\n"
      "Warnings:\n"
      "  orbnote: bulletin.txt:11: warning: continuation line loses '\\tSola' (a document line "
      "starts at the line's seventh byte, and a tab is one byte)\n"
      "  orbnote: bulletin.txt:15: warning: continuation lines not copied from here on: line "
      "14, a line of free text, ended the block of 7004.SAT; 1 continuation line after it is "
      "not copied\n"
      "  orbnote: bulletin.txt:20: warning: no frequency in 'JA' (the third word after the "
      "object number; later words are never read): nothing stored for object 24003; write it as "
      "'24003: BIRD-3 F435.800'\n"
      "  orbnote: bulletin.txt:26: warning: frequency word '145.950' read as 45.950 (its first "
      "character is never part of the number): write it as 'B145.950'\n"
      "  orbnote: bulletin.txt:27: warning: frequency word 'B145.880MHz' read as 145.880 "
      "('MHz' is dropped): write it as 'B145.880'\n"
      "  orbnote: bulletin.txt:29: warning: 'Beacon frequencies:' does not open a beacon "
      "section (the keyword lines are 'Beacon frequency:' and 'Frequence balise:')\n"
      "  orbnote: bulletin.txt:18: warning: frequency 145.870 for object 13001 is replaced by "
      "145.880 from line 27 (the later line wins)\n"
      "  orbnote: bulletin.txt:25: warning: object 99999 has no record in SATEL.DAT: its "
      "frequency 29.500 is not stored\n"
      "  orbnote: 8 warnings\n"
      "Database: SATEL.DAT would be rewritten, the current one kept as SATEL.BAK\n"
      "Run: would end with exit status 0\n");
}

// Bulletins with the misplaced lines of real news: the preview shows the
// run's warnings byte for byte.
TEST(PreviewTest, ShowsTheWarningsOfMisplacedLinesAsTheRunGivesThem) {
  const std::string database = satel_record("ISS", 25544, 145.8) +
                               satel_record("AO-73", 39444, 145.9) +
                               satel_record("AO-91", 43017, 145.9);
  for (const char* name : {"slips-news.txt", "slips-status.txt"}) {
    SCOPED_TRACE(name);
    Board setup;
    setup.bulletin = read_file(ORBNOTE_EXAMPLES "/../tests/bulletins/" + std::string(name));
    ASSERT_FALSE(setup.bulletin.empty());
    setup.files["SATEL.DAT"] = database;
    const Printed preview = preview_then_run(setup);
    EXPECT_GE(preview.warnings.size(), 7u);
  }
}

TEST(PreviewTest, AgreesWithTheRunOnATableOfBoards) {
  const std::string database = satel_record("BIRD-1", 13001, 145.5) +
                               satel_record("TWICE", 21002, 1.0) +
                               satel_record("TWICE-B", 21002, 2.0) + satel_record("LAST", 7, 3.0);
  struct Case {
    const char* what;
    Board board;
    size_t blocks;
    size_t changes;
    bool rotated;
  };
  const std::vector<Case> cases = {
      {"one document twice, an existing one, repeated beacons",
       {"13001: first block\n"
        ":     more\n"
        "00007: a block for an existing document\n"
        "\n"
        ":     after a blank line\n"
        "13001: second block, same document\n"
        "Beacon frequency:\n"
        "21002: TWICE B1.5\n"
        "13001: BIRD-1 B145.9\n"
        "21002: TWICE B1.75\n"
        "\n"
        ":     continues the last document\n",
        {{"SATEL.DAT", database}, {"SATEL.BAK", "old"}, {"7.SAT", "kept\r\n"}},
        {}},
       3,
       5,
       true},
      {"no beacon lines", {"13001: only a block\n", {{"SATEL.DAT", database}}, {}}, 1, 0, false},
      {"only beacon lines",
       {"Beacon frequency:\n13001: BIRD-1 B145.9\n", {{"SATEL.DAT", database}}, {}},
       0,
       1,
       true},
      {"no database", {"Beacon frequency:\n13001: BIRD-1 B145.9\n", {}, {}}, 0, 0, false},
      {"a database that cannot be read",
       {"13001: a block\nBeacon frequency:\n13001: BIRD-1 B145.9\n", {}, {"SATEL.DAT"}},
       1,
       0,
       false},
      // Where the run stops, the preview stops (a read-only document stops
      // only a run without the rights of the system's administrator).
      {"a document that is a directory",
       {"00007: a block\n13001: a block that cannot be filed\n"
        "Beacon frequency:\n13001: BIRD-1 B145.9\n",
        {{"SATEL.DAT", database}},
        {"13001.SAT"}},
       1,
       0,
       false},
      {"a read-only document",
       {"13001: a block\nBeacon frequency:\n13001: BIRD-1 B145.9\n",
        {{"SATEL.DAT", database}, {"13001.SAT", "old\r\n"}},
        {},
        {"13001.SAT"}},
       SIZE_MAX,
       SIZE_MAX,
       false},
      // A document that ends in a Ctrl-Z grows by its block less that byte.
      {"a document ending in a Ctrl-Z",
       {"13001: a block\n13001: again\n", {{"13001.SAT", "old\r\n\x1a"}}, {}},
       2,
       0,
       false},
      // Every change the update would make is probed: the run stops on the
      // first one the disk refuses, and the preview with it.
      {"SATEL.$$$ a directory",
       {"Beacon frequency:\n13001: BIRD-1 B145.9\n", {{"SATEL.DAT", database}}, {"SATEL.$$$"}},
       0,
       0,
       false},
      {"SATEL.BAK a directory",
       {"Beacon frequency:\n13001: BIRD-1 B145.9\n", {{"SATEL.DAT", database}}, {"SATEL.BAK"}},
       0,
       1,
       false},
      {"SATEL.BAK a directory, a leftover SATEL.$$$",
       {"Beacon frequency:\n13001: BIRD-1 B145.9\n",
        {{"SATEL.DAT", database}, {"SATEL.$$$", "half"}},
        {"SATEL.BAK"}},
       0,
       1,
       false},
      {"a cut database",
       {"Beacon frequency:\n00007: LAST B9\n",
        {{"SATEL.DAT", database.substr(0, 4 * 138 - 4)}},
        {}},
       0,
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Printed preview = preview_then_run(c.board);
    if (c.blocks == SIZE_MAX) continue;  // depends on the rights of the user; agreement is enough
    EXPECT_EQ(preview.blocks.size(), c.blocks);
    EXPECT_EQ(preview.changes.size(), c.changes);
    EXPECT_EQ(preview.rotated, c.rotated);
  }
}

TEST(PreviewTest, ShowsTheRunsWarningsAndStop) {
  // A directory in the database's place: the run cannot read it (POSIX) or
  // open it (Windows), says it found no database and stops, with the reason.
  ScratchDir board;
  board.write("bulletin.txt", "Beacon frequency:\n13001: BIRD-1 B145.9\n");
  board.make_dir("SATEL.DAT");
  Printed preview = parse_preview(print_preview(board.path("bulletin.txt"), board.path()));
  EXPECT_EQ(preview.stop.rfind("cannot open ", 0), 0u) << preview.stop;
  EXPECT_NE(preview.stop.find("SATEL.DAT"), std::string::npos) << preview.stop;
  EXPECT_EQ(preview.warnings, std::vector<std::string>{"orbnote: " + preview.stop});
  EXPECT_EQ(preview.exit_status, 1);

  // A directory in SATEL.BAK's place stops it, after the copy: the report
  // ends with the run's reason.
  ScratchDir stops;
  stops.write("bulletin.txt", "Beacon frequency:\n13001: BIRD-1 B145.9\n");
  stops.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  stops.make_dir("SATEL.BAK");
  const std::string text = print_preview(stops.path("bulletin.txt"), stops.path());
  Printed stopped = parse_preview(text);
  EXPECT_EQ(stopped.stop.rfind("cannot rename ", 0), 0u) << text;
  EXPECT_NE(stopped.stop.find("SATEL.BAK: "), std::string::npos) << text;
  EXPECT_EQ(stopped.warnings, std::vector<std::string>{"orbnote: " + stopped.stop});
  EXPECT_NE(text.find("Database: SATEL.DAT would not be rewritten\n"
                      "Run: would stop: " +
                      stopped.stop +
                      "\n"
                      "Run: would end with exit status 1\n"),
            std::string::npos)
      << text;
}

// A bulletin the run cannot open or read stops the run, not the preview:
// the report says why in the run's words.
TEST(PreviewTest, ABulletinTheRunCannotRead) {
  ScratchDir board;
  board.make_dir("directory.txt");
  for (const char* name : {"missing.txt", "directory.txt"}) {
    SCOPED_TRACE(name);
    Preview result;
    Printed preview = parse_preview(print_preview(board.path(name), board.path(), &result));
    EXPECT_TRUE(result.trouble.ok()) << result.trouble.message();
    std::ostringstream out, err;
    FixedClock clock(kStamp, kCalendarTime);
    platform::SystemBoard files{BoardDir(board.path())};
    RunContext context{out, err, clock, files};
    EXPECT_EQ(run_orbnote({board.path(name)}, context), 1);
    EXPECT_EQ(preview.exit_status, 1);
    EXPECT_FALSE(preview.stop.empty());
    EXPECT_EQ(preview.warnings, lines_of(err.str()));
    EXPECT_EQ(preview.warnings, std::vector<std::string>{"orbnote: " + preview.stop});
  }
}

// The report goes out in pieces as the run goes, the documents' lines and
// the records' alike: its memory does not grow with the bulletin.
TEST(PreviewTest, WritesItsReportInPieces) {
  constexpr int kLines = 2000;  // each part of the report far more than a piece
  std::string database;
  std::string blocks;
  std::string beacons = "Beacon frequency:\n";
  for (int i = 0; i < kLines; ++i) {
    const std::string number = std::to_string(10001 + i);
    database += satel_record("BIRD-" + number, 10001 + i, 145.5);
    blocks += number + ": a block\n";
    beacons += number + ": BIRD B145.9\n";
  }
  class Pieces final : public std::streambuf {
   public:
    std::string text;
    size_t largest = 0;

   protected:
    int_type overflow(int_type c) override {
      text += traits_type::to_char_type(c);
      return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
      largest = std::max(largest, static_cast<size_t>(size));
      text.append(data, static_cast<size_t>(size));
      return size;
    }
  };
  for (const std::string& bulletin : {blocks, beacons}) {
    ScratchDir board;
    board.write("SATEL.DAT", database);
    board.write("bulletin.txt", bulletin);
    Pieces pieces;
    std::ostream out(&pieces);
    FixedClock clock(kStamp, kCalendarTime);
    Preview preview =
        print_preview_run(board.path("bulletin.txt"), BoardDir(board.path()), clock, out, [] {});
    EXPECT_EQ(preview.block_count + preview.change_count, kLines);
    EXPECT_GT(pieces.text.size(), 64u * 1024);
    EXPECT_LT(pieces.largest, 17u * 1024) << pieces.largest;
  }
}

// After a line of 161 characters or more, which the run reads in pieces,
// a block's line and a record's are the file's own, as the warnings'.
TEST(PreviewTest, LinesAreTheFilesAfterALongLine) {
  ScratchDir board;
  board.write("bulletin.txt", std::string(400, 'x') + "\n13001: BIRD-1\n:     text\n\n" +
                                  "Beacon frequency:\n13001: BIRD-1 B145.9\n");
  board.write("SATEL.DAT", satel_record("BIRD-1", 13001, 145.5));
  const std::string text = print_preview(board.path("bulletin.txt"), board.path());
  EXPECT_NE(text.find("  13001.SAT (new file): object 13001, line 2, "), std::string::npos) << text;
  EXPECT_NE(text.find("  BIRD-1: object 13001, 145.500 -> 145.900, line 6\n"), std::string::npos)
      << text;
}

TEST(PreviewTest, BytesForTheTerminal) {
  // The bulletin's name and its words go through one rule, in the run's
  // warnings and in the preview's copy of them alike.
  ScratchDir board;
  const std::string name = "b\x1b]0;owned\x07\xc2\x9b.txt";
  try {
    board.write(name, "Beacon frequency:\n13001: BIRD-1 B145.9\x9b\n");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "the file system takes no such name: " << e.what();
  }
  board.write("SATEL.DAT", satel_record("BIRD\x9b", 13001, 145.5));
  // The name as typed, relative to the board, as the operator runs it there.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(board.path());
  const std::string text = print_preview(name, "");
  FixedClock clock(kStamp, kCalendarTime);
  std::ostringstream out, err;
  platform::SystemBoard files{BoardDir("")};
  RunContext context{out, err, clock, files};
  run_orbnote({name}, context);
  std::filesystem::current_path(here);
  const std::string warning =
      "orbnote: b\\x1b]0;owned\\x07\\xc2\\x9b.txt:2: warning: frequency word 'B145.9\\x9b' read "
      "as 145.900 ('\\x9b' is dropped): write it as 'B145.9'\n";
  EXPECT_EQ(err.str(), warning + "orbnote: 1 warning\n");
  EXPECT_NE(text.find("Warnings:\n  " + warning), std::string::npos) << text;
  EXPECT_NE(text.find("  BIRD\\x9b: object 13001"), std::string::npos) << text;
  for (char c : text) EXPECT_NE(c, '\x1b');
}

// The preview lets the board's run lock go while a piece of its report is
// written, and takes it again before it reads on: a run that took the lock
// meanwhile is waited for (and the preview says so), not run beside. Once
// the run it previews is over, the last piece takes the lock no more.
TEST(PreviewTest, TakesTheLockAgainAfterEachPiece) {
  ScratchDir board;
  std::string bulletin;
  constexpr int kBlocks = 600;  // a report of more than one piece
  for (int i = 0; i < kBlocks; ++i) bulletin += std::to_string(10001 + i) + ": a block\n";
  board.write("bulletin.txt", bulletin);
  // Runs that come while the first and while the last piece is written; the
  // n-th holds the lock until the preview has said n times that it waits, or
  // the next run comes.
  std::mutex mutex;
  std::condition_variable changed;
  int taken = 0;
  int requested = 0;
  int waits = 0;
  bool all_may_end = false;
  std::vector<std::thread> runs;
  auto a_run_comes = [&] {
    const int n = static_cast<int>(runs.size()) + 1;
    {
      std::lock_guard<std::mutex> hold(mutex);
      requested = n;
      changed.notify_all();
    }
    runs.emplace_back([&, n] {
      platform::DirectoryLock lock;
      ASSERT_TRUE(lock.acquire(board.path(), nullptr).ok());
      std::unique_lock<std::mutex> hold(mutex);
      ++taken;
      changed.notify_all();
      changed.wait(hold, [&] { return waits >= n || requested > n || all_may_end; });
    });
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return taken >= n; });
  };
  class Output final : public std::streambuf {
   public:
    explicit Output(std::function<void(std::string_view, bool)> on_write)
        : on_write_(std::move(on_write)) {}
    std::string text;

   protected:
    int_type overflow(int_type c) override {
      text += traits_type::to_char_type(c);
      return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
      on_write_(std::string_view(data, static_cast<size_t>(size)), text.empty());
      text.append(data, static_cast<size_t>(size));
      return size;
    }

   private:
    std::function<void(std::string_view, bool)> on_write_;
  } output([&](std::string_view piece, bool first) {
    if (first || piece.find("Run: would end") != std::string_view::npos) a_run_comes();
  });
  std::ostream out(&output);
  FixedClock clock(kStamp, kCalendarTime);
  Preview preview =
      print_preview_run(board.path("bulletin.txt"), BoardDir(board.path()), clock, out, [&] {
        std::lock_guard<std::mutex> hold(mutex);
        ++waits;
        changed.notify_all();
      });
  {
    std::lock_guard<std::mutex> hold(mutex);
    all_may_end = true;
    changed.notify_all();
  }
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(preview.block_count, kBlocks);
  EXPECT_EQ(preview.exit_status, 0);
  EXPECT_EQ(parse_preview(output.text).blocks.size(), static_cast<size_t>(kBlocks));
}

}  // namespace
}  // namespace orbnote
