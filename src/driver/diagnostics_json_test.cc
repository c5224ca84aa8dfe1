#include "driver/diagnostics_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/preview.h"
#include "driver/run.h"
#include "platform/board.h"
#include "testing/line_fixes.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::satel_record;
using testing::ScratchDir;

// A JSON value as a tool reads it: strings decoded (\udcNN back to its
// byte), numbers as integers.
struct Json {
  enum class Type { kNull, kNumber, kString, kArray, kObject } type = Type::kNull;
  int64_t number = 0;
  std::string string;
  std::vector<Json> items;
  std::map<std::string, Json> members;
  std::vector<std::string> keys;  // in the order written

  const Json& operator[](const std::string& key) const {
    static const Json none;
    auto it = members.find(key);
    return it == members.end() ? none : it->second;
  }
};

void append_utf8(std::string& text, unsigned code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xc0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    text += static_cast<char>(0xe0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  }
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The one value of the text; a failure for anything else.
  Json read_all() {
    Json value = read();
    skip_space();
    if (pos_ != text_.size()) fail("text after the value");
    return value;
  }
  bool failed() const { return failed_; }

 private:
  void fail(const char* what) {
    if (!failed_) ADD_FAILURE() << what << " at " << pos_ << " in " << text_;
    failed_ = true;
    pos_ = text_.size();
  }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n')) ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail("a missing character");
  }
  unsigned hex4() {
    if (text_.size() - pos_ < 4) fail("a cut \\u escape");
    unsigned code = 0;
    for (int i = 0; i < 4 && !failed_; ++i) {
      const char c = text_[pos_++];
      code = code * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return code;
  }
  std::string read_string() {
    expect('"');
    std::string text;
    while (!failed_) {
      if (pos_ >= text_.size()) fail("a string without its end");
      const char c = text_[pos_++];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) fail("a raw control character");
      if (c != '\\') {
        text += c;
        continue;
      }
      const char e = text_[pos_++];
      switch (e) {
        case 'n':
          text += '\n';
          break;
        case 'r':
          text += '\r';
          break;
        case 't':
          text += '\t';
          break;
        case '"':
        case '\\':
        case '/':
          text += e;
          break;
        case 'u': {
          const unsigned code = hex4();
          if (code >= 0xdc80 && code <= 0xdcff) {
            text += static_cast<char>(code - 0xdc00);  // a byte of no character
          } else {
            append_utf8(text, code);
          }
          break;
        }
        default:
          fail("an unknown escape");
      }
    }
    return text;
  }
  Json read() {
    Json value;
    skip_space();
    if (pos_ >= text_.size()) {
      fail("no value");
      return value;
    }
    const char c = text_[pos_];
    if (c == '"') {
      value.type = Json::Type::kString;
      value.string = read_string();
    } else if (c == '[') {
      value.type = Json::Type::kArray;
      ++pos_;
      if (!take(']')) {
        do value.items.push_back(read());
        while (take(','));
        expect(']');
      }
    } else if (c == '{') {
      value.type = Json::Type::kObject;
      ++pos_;
      if (!take('}')) {
        do {
          skip_space();
          const std::string key = read_string();
          expect(':');
          value.keys.push_back(key);
          value.members[key] = read();
        } while (take(','));
        expect('}');
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      value.type = Json::Type::kNumber;
      size_t used = 0;
      value.number = std::stoll(std::string(text_.substr(pos_, 24)), &used);
      pos_ += used;
    } else {
      fail("an unknown value");
    }
    return value;
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

Json parse(std::string_view line) { return JsonReader(line).read_all(); }

// Strings keep every byte: a tool that decodes them as the JSON form says
// gets the bytes back.
TEST(DiagnosticsJsonTest, StringsKeepTheBytes) {
  struct Case {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"plain ASCII", "\"plain ASCII\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\x01\x1b\x7f", "\"\\n\\r\\t\\u0001\\u001b\\u007f\""},
      {"caf\xc3\xa9 \xe2\x80\xa2 \xf0\x9f\x9b\xb0",
       "\"caf\xc3\xa9 \xe2\x80\xa2 \xf0\x9f\x9b\xb0\""},
      {"\xc2\x9b", "\"\\u009b\""},         // a C1 control, as its code point
      {"caf\xe9", "\"caf\\udce9\""},       // Latin-1
      {"\xe2\x80", "\"\\udce2\\udc80\""},  // a character cut short
      {"\xc0\xaf\xed\xa0\x80", "\"\\udcc0\\udcaf\\udced\\udca0\\udc80\""},  // overlong, surrogate
      {std::string("\0x", 2), "\"\\u0000x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    std::string json;
    append_json_string(json, c.bytes);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(parse(json).string, c.bytes);
  }
}

TEST(DiagnosticsJsonTest, OneLinePerDiagnostic) {
  Diagnostic diagnostic;
  diagnostic.kind = WarningKind::kFrequencyReplaced;
  diagnostic.line = 12;
  diagnostic.lines = {{12, 14}, {20, 31}};
  diagnostic.text = "it's \x1b";
  diagnostic.fixes = {{LineFix::Action::kReplace, 12, ":     x\xe9"},
                      {LineFix::Action::kInsert, 20, ""}};
  EXPECT_EQ(diagnostic_json("b.txt", diagnostic),
            "{\"file\": \"b.txt\", \"line\": 12, \"lines\": [[12, 14], [20, 31]], \"kind\": "
            "\"frequency given again\", \"text\": \"it's \\\\x1b\", \"fixes\": [{\"line\": 12, "
            "\"replace\": \":     x\\udce9\"}, {\"line\": 20, \"insert\": \"\"}]}\n");
  Diagnostic file_level;
  file_level.kind = WarningKind::kDatabaseMissing;
  file_level.text = "none";
  EXPECT_EQ(diagnostic_json("SATEL.DAT", file_level),
            "{\"file\": \"SATEL.DAT\", \"line\": 0, \"lines\": [], \"kind\": \"no SATEL.DAT\", "
            "\"text\": \"none\", \"fixes\": []}\n");
}

const RunStamp kStamp{2026, 12, 23, 6, 8, 39};
constexpr int64_t kCalendarTime = 1798006119;

struct JsonPreview {
  std::string out;
  std::vector<Json> objects;
  int exit_status = 0;
};

JsonPreview preview_json(const ScratchDir& board) {
  FixedClock clock(kStamp, kCalendarTime);
  std::ostringstream out;
  JsonPreview result;
  result.exit_status = print_preview_run(
                           board.path("b.txt"), BoardDir(board.path()), clock, out, [] {}, true)
                           .exit_status;
  result.out = out.str();
  for (size_t begin = 0; begin < result.out.size();) {
    const size_t end = result.out.find('\n', begin);
    EXPECT_NE(end, std::string::npos) << "a JSON line without its end";
    if (end == std::string::npos) break;
    result.objects.push_back(parse(std::string_view(result.out).substr(begin, end - begin)));
    begin = end + 1;
  }
  return result;
}

// The text form's lines, as a run gives them.
std::vector<std::string> run_warnings(const ScratchDir& board) {
  FixedClock clock(kStamp, kCalendarTime);
  std::ostringstream out, err;
  platform::SystemBoard files{BoardDir(board.path())};
  RunContext context{out, err, clock, files};
  run_orbnote({board.path("b.txt")}, context);
  std::vector<std::string> lines;
  std::istringstream in(err.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<LineFix> fixes_of(const std::vector<Json>& objects) {
  std::vector<LineFix> fixes;
  for (const Json& object : objects) {
    for (const Json& fix : object["fixes"].items) {
      const bool replace = fix["replace"].type == Json::Type::kString;
      EXPECT_NE(replace, fix["insert"].type == Json::Type::kString);
      fixes.push_back({replace ? LineFix::Action::kReplace : LineFix::Action::kInsert,
                       fix["line"].number, replace ? fix["replace"].string : fix["insert"].string});
    }
  }
  return fixes;
}

// A bulletin as people write them, with slips of the frequency words, a
// Latin-1 name and CR LF line ends: the JSON lines say what the text form
// says, in its order and more than its cap; their fixes, applied, leave only
// the warnings that propose none, and every other byte as it was.
TEST(DiagnosticsJsonTest, PreviewGivesTheRunsWarningsAndFixesThatHold) {
  std::string bulletin =
      "Weekly news\r\n"
      "13001: BIRD-1 status\r\n"
      ":     All well.\r\n"
      "\r\n"
      "Beacon frequency:\r\n"
      "13001: BIRD-1 145.935 MHz BPSK\r\n"
      "21002: \xc9t\xe9-2 437,150\r\n"
      "24003: BIRD-3 B437051\r\n"
      "55555: X1.5\r\n";
  for (int i = 0; i < 12; ++i) bulletin += "30005: R 145.9\r\n";
  ScratchDir board;
  board.write("b.txt", bulletin);
  board.write("SATEL.DAT",
              satel_record("BIRD-1", 13001, 145.5) + satel_record("BIRD-2", 21002, 437.1) +
                  satel_record("BIRD-3", 24003, 435.1) + satel_record("R", 30005, 145.1));
  const JsonPreview preview = preview_json(board);
  EXPECT_EQ(preview.exit_status, 0);
  const std::vector<std::string> text = run_warnings(board);
  // Four lines, and twelve more of the first character's kind: no cap.
  ASSERT_EQ(preview.objects.size(), 16u) << preview.out;
  // The text form: ten of that kind, then the cap's line and the count.
  ASSERT_EQ(text.size(), 13u + 2u);
  size_t shown = 0;
  int first_characters = 0;
  for (const Json& object : preview.objects) {
    EXPECT_EQ(object.keys,
              (std::vector<std::string>{"file", "line", "lines", "kind", "text", "fixes"}));
    const std::string head = "orbnote: " + object["file"].string + ":" +
                             std::to_string(object["line"].number) + ": warning: ";
    ASSERT_EQ(object["lines"].items.size(), 1u);
    EXPECT_EQ(object["lines"].items[0].items[0].number, object["line"].number);
    EXPECT_EQ(object["lines"].items[0].items[1].number, object["line"].number);
    if (object["kind"].string == "frequency word's first character" && ++first_characters > 10) {
      continue;
    }
    ASSERT_LT(shown, text.size());
    EXPECT_EQ(text[shown++], head + object["text"].string);
  }
  EXPECT_EQ(shown, 13u);
  EXPECT_EQ(text[13],
            "orbnote: 3 more warnings of the kind 'frequency word's first character' not shown");
  EXPECT_EQ(preview.objects[1]["fixes"].items[0]["replace"].string, "21002: \xc9t\xe9-2 B437.150");

  const std::string fixed = testing::apply_fixes(bulletin, fixes_of(preview.objects));
  EXPECT_NE(fixed.find("\r\n21002: \xc9t\xe9-2 B437.150\r\n"), std::string::npos) << fixed;
  board.write("b.txt", fixed);
  const JsonPreview after = preview_json(board);
  ASSERT_EQ(after.objects.size(), 1u) << after.out;
  EXPECT_EQ(after.objects[0]["kind"].string, "object not in SATEL.DAT");
  EXPECT_EQ(after.objects[0]["line"].number, 9);
}

// A warning about a file: line 0, the file's name, the lines it speaks of.
TEST(DiagnosticsJsonTest, FileLevelWarnings) {
  ScratchDir board;
  board.write("b.txt",
              "Beacon frequency:\n13001: X1.5\n21002: X2.5\nBeacon frequency:\n24003: X3.5\n");
  const JsonPreview preview = preview_json(board);
  ASSERT_EQ(preview.objects.size(), 1u) << preview.out;
  const Json& object = preview.objects[0];
  EXPECT_EQ(object["file"].string, "SATEL.DAT");
  EXPECT_EQ(object["line"].number, 0);
  EXPECT_EQ(object["kind"].string, "no SATEL.DAT");
  ASSERT_EQ(object["lines"].items.size(), 2u);
  EXPECT_EQ(object["lines"].items[0].items[0].number, 2);
  EXPECT_EQ(object["lines"].items[0].items[1].number, 3);
  EXPECT_EQ(object["lines"].items[1].items[0].number, 5);
  EXPECT_EQ(object["lines"].items[1].items[1].number, 5);
  EXPECT_EQ(run_warnings(board)[0], "orbnote: SATEL.DAT: warning: " + object["text"].string);

  // Nothing to warn of: no line at all.
  board.write("b.txt", "13001: BIRD-1\n");
  EXPECT_EQ(preview_json(board).out, "");
}

}  // namespace
}  // namespace orbnote
