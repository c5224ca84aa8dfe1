// Fuzz target: a whole run on an arbitrary bulletin, in-process, on a small
// board (a SATEL.DAT of a few records, a SATEL.BAK, one existing document)
// with a fixed clock.
//
// Every run is checked twice. First for properties that hold whatever the
// bulletin says: exit status 0, the summary line last, every new document
// text a sequence of stamped blocks in DOS form. Then against a model of the
// line rules written here from the rules themselves, not from the scanner:
// the console and every byte of every file on the board must be what the
// model predicts. The existing document ends with a Ctrl-Z, which a run
// that appends to it removes.
//
// The input is the bulletin, except that an input starting with 0xFF, N puts
// the rest of it 256 - N bytes before the end of the text reader's first
// 64 KiB piece, after carriage returns only (which the reader drops), so
// that its lines cross the reader's refill.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/board_files.h"
#include "common/coding.h"
#include "common/console.h"
#include "common/run_stamp.h"
#include "database/satel_record.h"
#include "driver/run.h"
#include "fuzz_board.h"
#include "platform/board.h"
#include "testing/dos_text_model.h"
#include "testing/scratch_dir.h"

namespace orbnote::fuzz {
namespace {

constexpr RunStamp kStamp{1995, 3, 15, 9, 5, 7};
constexpr int64_t kUpdateTime = 795258307;  // 1995-03-15 09:05:07 UTC
constexpr std::string_view kSourceName = "BULLETIN.TXT";
constexpr std::string_view kOldBackup = "previous backup";
constexpr std::string_view kOldDocumentName = "13001.SAT";
constexpr std::string_view kOldDocument = "\r\n1/2/1994 - 3:4:5\r\n old block\r\n\x1a";

struct Satellite {
  std::string_view name;
  int32_t object_number;
  double frequency;
};

// The board's database; 13001 is there twice, and one name fills its field.
constexpr Satellite kSatellites[] = {
    {"BIRD-1", 13001, 145.825},
    {"BIRD-2", 21002, 437.1},
    {"BIRD-3", 24003, 435.79},
    {"OSCAR-TEST", 7004, 29.4},
    {"SEVENTEEN-LETTERS", 99999, 145.95},
    {"ONE", 1, 0.0},
    {"BIRD-1-SPARE", 13001, 0.0},
};

std::string old_database() {
  std::string db;
  uint8_t fill = 0x11;
  for (const Satellite& s : kSatellites) {
    db += testing::satel_record(s.name, s.object_number, s.frequency, fill);
    fill = static_cast<uint8_t>(fill + 0x22);
  }
  return db;
}

// ---- The model: the line rules, restated plainly. ----

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> words(std::string_view line, size_t limit) {
  std::vector<std::string_view> result;
  size_t i = 0;
  while (result.size() < limit) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i == line.size()) break;
    size_t begin = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    result.push_back(line.substr(begin, i - begin));
  }
  return result;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// The last of up to three words after the first, without its first
// character, as a plain decimal number; 0 when it has no digits or the value
// is not finite.
double model_frequency(std::string_view line) {
  std::vector<std::string_view> w = words(line, 4);
  if (w.size() < 2) return 0.0;
  std::string_view text = w.back().substr(1);
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t count = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    count += digits();
  }
  if (count == 0) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t mark = i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) i = mark;
  }
  const std::string number(text.substr(0, i));
  const double value = std::strtod(number.c_str(), nullptr);
  return std::isfinite(value) ? value : 0.0;
}

std::string dos(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

struct Expected {
  std::string console;
  std::map<std::string, std::string> added;  // new text per document file
  std::vector<std::pair<int32_t, double>> table;
  size_t line_count = 0;
};

Expected model_run(std::string_view source) {
  Expected e;
  const std::string stamp = dos(format_run_stamp(kStamp));
  bool beacons = false;
  bool object_valid = false;
  int32_t object = 0;
  std::string current;  // the open document, if any
  const std::vector<std::string> lines = testing::model_dos_lines(source);
  e.line_count = lines.size();
  for (const std::string& line : lines) {
    std::vector<std::string_view> w = words(line, 2);
    if (w.empty()) {
      beacons = false;
    } else {
      std::string key(w[0]);
      if (key.size() < 117) {
        key += ' ';
        if (w.size() > 1) key += w[1].substr(0, 45);
      }
      const std::string folded = upper(key);
      if (folded == "FREQUENCE BALISE:" || folded == "BEACON FREQUENCY:") beacons = true;
      if (key.size() > 5 && key[5] == ':') {
        bool digits = true;
        for (int i = 0; i < 5; ++i) digits = digits && key[i] >= '0' && key[i] <= '9';
        object_valid = digits && key.compare(0, 5, "00000") != 0;
        if (object_valid) object = std::atoi(key.substr(0, 5).c_str());
        if (beacons && !object_valid) beacons = false;
        if (object_valid && !beacons) {
          current = std::to_string(object) + ".SAT";
          e.console += "Updating document file '" + current + "'\n";
          e.added[current] += stamp;
        }
        if (object_valid && beacons) {
          const double frequency = model_frequency(line);
          if (frequency != 0.0) e.table.emplace_back(object, frequency);
        }
      } else if (key[0] != ':') {
        object_valid = false;
        continue;
      }
    }
    if (object_valid && !beacons && !current.empty() && line.size() > 6) {
      e.added[current] += dos(std::string_view(line).substr(6));
    }
  }
  return e;
}

std::string expected_database(const Expected& e, std::string* console) {
  std::string db = old_database();
  uint8_t time_bytes[4];
  encode_fixed32(time_bytes, static_cast<uint32_t>(kUpdateTime));
  for (size_t r = 0; r < std::size(kSatellites); ++r) {
    uint8_t* record = reinterpret_cast<uint8_t*>(&db[r * kSatelRecordSize]);
    for (const auto& [object, frequency] : e.table) {
      if (object != kSatellites[r].object_number) continue;
      encode_double(record + kBeaconFrequencyOffset, frequency);
      std::memcpy(record + kUpdateTimeOffset, time_bytes, 4);
      *console += changed_record_line(kSatellites[r].name, object, frequency);
    }
  }
  return db;
}

// ---- Properties that need no model. ----

void check_document_text(const std::string& name, std::string_view added, int announced) {
  const std::string stamp = dos(format_run_stamp(kStamp));
  check(added.substr(0, stamp.size()) == stamp, "a document's new text starts with the stamp",
        name);
  int stamps = 0;
  for (size_t at = added.find(stamp); at != std::string_view::npos;
       at = added.find(stamp, at + stamp.size())) {
    ++stamps;
  }
  // Bulletin text can spell a stamp too, so stamps may outnumber blocks.
  check(stamps >= announced, "every announced document block has its stamp", name);
  for (size_t i = 0; i < added.size(); ++i) {
    check(added[i] != '\x1a', "no Ctrl-Z reaches a document", name);
    if (added[i] == '\n') check(i > 0 && added[i - 1] == '\r', "line feeds go out as CR LF", name);
    if (added[i] == '\r') {
      check(i + 1 < added.size() && added[i + 1] == '\n', "no lone carriage return", name);
    }
  }
}

std::string_view last_line(std::string_view console) {
  if (console.size() < 2) return console;
  return console.substr(console.rfind('\n', console.size() - 2) + 1);
}

// "N lines processed\n" for some count N.
bool is_summary_line(std::string_view line) {
  constexpr std::string_view kTail = " lines processed\n";
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > 0 && line.substr(digits) == kTail;
}

int count_announcements(std::string_view console, const std::string& name) {
  const std::string line = "Updating document file '" + name + "'\n";
  int n = 0;
  for (size_t at = console.find(line); at != std::string_view::npos;
       at = console.find(line, at + line.size())) {
    ++n;
  }
  return n;
}

// The bytes of the well-formed UTF-8 character of two to four bytes at
// `at`, when it is one and no C1 control (U+0080 to U+009F); else 0. Its
// bytes of 0x80 to 0x9F are no controls to a terminal: they reach the error
// stream as they are.
size_t utf8_character_size(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned lead = byte(at);
  size_t size = 0;
  unsigned value = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    size = 2, value = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    size = 3, value = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    size = 4, value = lead & 0x07;
  } else {
    return 0;
  }
  for (size_t k = 1; k < size; ++k) {
    const unsigned next = byte(at + k);
    if ((next & 0xc0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3f);
  }
  const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[size] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  return value >= 0xa0 ? size : 0;
}

// The error stream holds warnings only: at most ten of each kind, one line
// per kind over the cap, and the count of all of them last.
void check_warning_lines(const std::string& text, const Warnings& warnings) {
  if (warnings.total() == 0) {
    check(text.empty(), "nothing on the error stream of a run without warnings", text);
    return;
  }
  size_t expected_lines = 1;
  for (size_t kind = 0; kind < kWarningKinds; ++kind) {
    const int64_t n = warnings.count_of(static_cast<WarningKind>(kind));
    expected_lines += static_cast<size_t>(std::min<int64_t>(n, Warnings::kShownPerKind));
    if (n > Warnings::kShownPerKind) ++expected_lines;
  }
  for (size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const size_t character = utf8_character_size(text, i);
    if (character > 0) {
      i += character;
      continue;
    }
    check(byte == '\n' || (byte >= 0x20 && byte != 0x7f && (byte < 0x80 || byte > 0x9f)),
          "no control byte of the bulletin reaches the error stream", text);
    ++i;
  }
  size_t lines = 0;
  std::string_view last;
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = text.find('\n', begin);
    check(end != std::string::npos, "every error line ends with a line feed", text);
    last = std::string_view(text).substr(begin, end - begin);
    check(last.substr(0, 9) == "orbnote: ", "every error line starts with the program's name",
          text);
    ++lines;
    begin = end + 1;
  }
  check(lines == expected_lines, "the shown warnings keep the cap of each kind", text);
  const std::string count = "orbnote: " + std::to_string(warnings.total()) +
                            (warnings.total() == 1 ? " warning" : " warnings");
  check(last == count, "the last error line counts the warnings", text);
}

// ---- One input: the run, then its checks. ----

// The bulletin an input stands for (see the top of this file).
std::string bulletin_of(const uint8_t* data, size_t size) {
  std::string source;
  if (size >= 2 && data[0] == 0xff) {
    source.assign(64 * 1024 - 256 + data[1], '\r');
    data += 2;
    size -= 2;
  }
  source.append(reinterpret_cast<const char*>(data), size);
  return source;
}

// What a run left: its exit status, its console, its warnings, the board.
struct Outcome {
  int status = 0;
  std::string console;
  std::ostringstream err;
  Warnings warnings{&err};
  std::map<std::string, std::string> files;
};

// Files `source` on a fresh board with the fixed clock.
void run_on_board(const std::string& source, Outcome* outcome) {
  const testing::ScratchDir& dir = board_dir();
  empty_board(dir);
  dir.write(kDatabaseName, old_database());
  dir.write(kBackupName, kOldBackup);
  dir.write(kOldDocumentName, kOldDocument);
  dir.write(kSourceName, source);

  const FixedClock clock(kStamp, kUpdateTime);
  std::ostringstream out;
  platform::SystemBoard board{BoardDir(dir.path())};
  RunContext context{out, outcome->err, clock, board};
  context.warnings = &outcome->warnings;
  outcome->status = run_orbnote({dir.path(kSourceName)}, context);
  outcome->console = out.str();
  outcome->files = dir.files();
}

// The title and the run's stamp, which every console starts with.
std::string console_head() { return std::string(console::kTitle) + format_run_stamp(kStamp); }

// Every document the run wrote holds its old text and then stamped blocks,
// each announced on the console, and every announcement names one of them.
void check_documents(const Outcome& run) {
  int announced_total = 0;
  for (const auto& [name, bytes] : run.files) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".SAT") != 0) continue;
    std::string_view added = bytes;
    if (name == kOldDocumentName) {
      // The old text stays, all but the Ctrl-Z at its end once a block
      // follows it.
      const std::string_view kept = kOldDocument.substr(0, kOldDocument.size() - 1);
      check(added.substr(0, kept.size()) == kept, "a document keeps its old text");
      added.remove_prefix(kept.size());
      if (added == "\x1a") continue;
    }
    const int announced = count_announcements(run.console, name);
    check(announced > 0, "a document is written only after its announcement", name);
    announced_total += announced;
    check_document_text(name, added, announced);
  }
  const std::string announcement = "Updating document file '";
  int announcements = 0;
  for (size_t at = run.console.find(announcement); at != std::string::npos;
       at = run.console.find(announcement, at + 1)) {
    ++announcements;
  }
  check(announcements == announced_total, "every announcement names a written document");
}

// The model's prediction for `source`, byte for byte: the console and every
// file on the board.
void check_against_model(const std::string& source, const Outcome& run) {
  const std::string old_db = old_database();
  const Expected e = model_run(source);
  std::string expected_console = console_head() + e.console;
  std::map<std::string, std::string> expected_files = {
      {std::string(kSourceName), source},
      {std::string(kOldDocumentName), std::string(kOldDocument)},
      {std::string(kDatabaseName), old_db},
      {std::string(kBackupName), std::string(kOldBackup)},
  };
  for (const auto& [name, added] : e.added) {
    std::string& document = expected_files[name];
    // A Ctrl-Z that ends a document goes before the first new block.
    if (!document.empty() && document.back() == '\x1a') document.pop_back();
    document += added;
  }
  if (!e.table.empty()) {
    expected_console += console::kUpdatingDatabase;
    expected_files[std::string(kDatabaseName)] = expected_database(e, &expected_console);
    expected_files[std::string(kBackupName)] = old_db;
  }
  expected_console += console::lines_processed(static_cast<int64_t>(e.line_count));
  check(run.console == expected_console, "the console is as the line rules give",
        "got:\n" + run.console + "expected:\n" + expected_console);
  for (const auto& [name, bytes] : expected_files) {
    auto found = run.files.find(name);
    check(found != run.files.end(), "an expected file is on the board", name);
    check(found->second == bytes, "a file's bytes are as the line rules give", name);
  }
  check(run.files.size() == expected_files.size(), "no other file is on the board");
}

}  // namespace
}  // namespace orbnote::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbnote;
  using namespace orbnote::fuzz;
  const std::string source = bulletin_of(data, size);
  Outcome run;
  run_on_board(source, &run);

  check(run.status == 0, "a run on a healthy board succeeds", run.err.str());
  check_warning_lines(run.err.str(), run.warnings);
  const std::string head = console_head();
  check(run.console.compare(0, head.size(), head) == 0, "the console starts with title and stamp");
  check(is_summary_line(last_line(run.console)), "the summary line is the console's last",
        run.console);
  check_documents(run);
  check_against_model(source, run);
  return 0;
}
