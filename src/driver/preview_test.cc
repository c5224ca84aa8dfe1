#include "driver/preview.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "platform/board.h"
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

// Previews the bulletin on a board, checks the preview left every file as it
// was, then runs orbnote there and checks the preview against what the run
// did. Returns the preview.
Preview preview_then_run(const Board& setup) {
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

  FixedClock clock(kStamp, kCalendarTime);
  Preview preview = preview_run(board.path("bulletin.txt"), BoardDir(board.path()), clock);
  EXPECT_EQ(board.files(), before) << "the preview changed the board";

  std::ostringstream out;
  std::ostringstream err;
  platform::SystemBoard files{BoardDir(board.path())};
  RunContext context{out, err, clock, files};
  const int status = run_orbnote({board.path("bulletin.txt")}, context);
  const std::map<std::string, std::string> after = board.files();

  EXPECT_EQ(preview.exit_status, status);
  EXPECT_EQ(preview.warnings, lines_of(err.str()));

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
  for (const PreviewBlock& block : preview.blocks) {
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
    EXPECT_EQ(after.at(name).substr(0, old_size), before.count(name) ? before.at(name) : "");
  }

  // Records: the console lines of the run, change by change.
  std::vector<std::string> changed;
  for (const PreviewChange& change : preview.changes) {
    changed.push_back(
        console::record_changed(change.name, change.object_number, change.new_frequency));
    EXPECT_EQ(bulletin_line(setup.bulletin, change.line_number).substr(0, 6),
              object_prefix(change.object_number));
  }
  EXPECT_EQ(changed, record_lines);

  const bool rotated = status == 0 && before.count("SATEL.DAT") && after.count("SATEL.BAK") &&
                       after.at("SATEL.BAK") == before.at("SATEL.DAT") &&
                       after.count("SATEL.$$$") == 0;
  EXPECT_EQ(preview.rotated, rotated);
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
  // Printed as the changes come, on a fresh copy: the same text.
  ScratchDir copy;
  copy.write("bulletin.txt", setup.bulletin);
  copy.write("SATEL.DAT", setup.files["SATEL.DAT"]);
  std::ostringstream streamed;
  FixedClock clock(kStamp, kCalendarTime);
  EXPECT_EQ(print_preview_run(copy.path("bulletin.txt"), BoardDir(copy.path()), clock, streamed)
                .change_count,
            6);

  Preview preview = preview_then_run(setup);
  std::ostringstream out;
  print_preview(preview, out);
  // The warnings name the bulletin as typed: here in two scratch boards.
  const std::string text = without_directories(out.str());
  EXPECT_EQ(without_directories(streamed.str()), text);
  EXPECT_EQ(text,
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
            "  orbnote: bulletin.txt:11: warning: continuation line loses 'Sola' (a document line "
            "starts at its seventh character)\n"
            "  orbnote: bulletin.txt:15: warning: continuation lines not copied from here on: line "
            "14, a line of free text, ended the block of 7004.SAT\n"
            "  orbnote: bulletin.txt:20: warning: no frequency in 'JA' (the third word after the "
            "object number; later words are never read): nothing stored for object 24003\n"
            "  orbnote: bulletin.txt:26: warning: frequency word '145.950' read as 45.950 (its first "
            "character is never part of the number)\n"
            "  orbnote: bulletin.txt:27: warning: frequency word 'B145.880MHz' read as 145.880 "
            "('MHz' is dropped)\n"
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
    Preview preview = preview_then_run(c.board);
    if (c.blocks == SIZE_MAX) continue;  // depends on the rights of the user; agreement is enough
    EXPECT_EQ(preview.blocks.size(), c.blocks);
    EXPECT_EQ(preview.changes.size(), c.changes);
    EXPECT_EQ(preview.rotated, c.rotated);
  }
}

TEST(PreviewTest, ShowsTheRunsWarnings) {
  // A directory in the database's place: the run cannot read it (POSIX) or
  // open it (Windows), and says so on its error stream.
  ScratchDir board;
  board.write("bulletin.txt", "Beacon frequency:\n13001: BIRD-1 B145.9\n");
  board.make_dir("SATEL.DAT");
  FixedClock clock(kStamp, kCalendarTime);
  Preview preview = preview_run(board.path("bulletin.txt"), BoardDir(board.path()), clock);
  ASSERT_EQ(preview.warnings.size(), 1u);
  EXPECT_EQ(preview.warnings[0].rfind("orbnote: cannot ", 0), 0u) << preview.warnings[0];
  EXPECT_NE(preview.warnings[0].find("SATEL.DAT"), std::string::npos) << preview.warnings[0];
  std::ostringstream out;
  print_preview(preview, out);
  EXPECT_NE(out.str().find("Warnings:\n  orbnote: cannot "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Database: SATEL.DAT would not be rewritten\n"
                           "Run: would end with exit status " +
                           std::to_string(preview.exit_status) + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orbnote
