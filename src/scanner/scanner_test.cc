/*
 * Checks step_line in three ways: a table of single lines with the state expected after each, the
 * length limits of the key made from a line's first two words, and 20000 random lines compared
 * with a second classifier. Each call starts from a ScanState prepared for it, so no case depends
 * on the line before. The second classifier builds the key as a string and indexes into it,
 * sharing no scanning code with step_line, so a rule changed in one must be changed in the other.
 */
#include "scanner/scanner.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace orbnote {
namespace {

// One table row: a line, the state before it, and the state and requests that must come out. Rows
// fill the fields by position, so inserting or moving a field shifts the meaning of every value
// after it.
struct LineCase {
  const char* description;
  ScanMode mode_before;
  bool valid_before;
  // A std::string and not a C string, because two rows hold a NUL byte in the middle of the line;
  // they are built with an explicit length, which a plain literal would lose at the NUL.
  std::string line;
  LineClass line_class;
  ScanMode mode_after;
  bool valid_after;
  bool start_document;
  bool add_beacon;
  bool copy_tail;
  int32_t number_after;  // checked when the line leaves object_valid set
};

constexpr ScanMode kDoc = ScanMode::kDocuments;
constexpr ScanMode kBea = ScanMode::kBeacons;
constexpr LineClass kBlank = LineClass::kBlank;
constexpr LineClass kObject = LineClass::kObject;
constexpr LineClass kCont = LineClass::kContinuation;
constexpr LineClass kOther = LineClass::kOther;

// clang-format off
// Columns: description; mode and object_valid before; the line; its class;
// mode and object_valid after; start_document, add_beacon, copy_tail; the
// object number after (0: not checked).
const LineCase kLineCases[] = {
    {"keyword", kDoc, true, "Beacon frequency:\n", kOther, kBea, false, false, false, false, 0},
    {"french keyword", kDoc, false, "Frequence balise:\n", kOther, kBea, false, false, false, false, 0},
    {"keyword folded", kDoc, false, "beacon FREQUENCY:\n", kOther, kBea, false, false, false, false, 0},
    {"french folded", kDoc, false, "FREQUENCE Balise:\n", kOther, kBea, false, false, false, false, 0},
    {"keyword and number", kDoc, false, "Beacon frequency: 145.800\n", kOther, kBea, false, false, false, false, 0},
    {"keyword in leading blanks", kDoc, false, " \t Beacon   frequency:\n", kOther, kBea, false, false, false, false, 0},
    {"keyword again in beacons", kBea, true, "Beacon frequency:\n", kOther, kBea, false, false, false, false, 0},
    {"space before colon", kDoc, true, "Beacon frequency :\n", kOther, kDoc, false, false, false, false, 0},
    {"plural", kDoc, true, "Beacon frequencies:\n", kOther, kDoc, false, false, false, false, 0},
    {"accent is not folded", kDoc, false, "Fr\xc3\xa9quence balise:\n", kOther, kDoc, false, false, false, false, 0},
    {"one word keyword half", kDoc, false, "Beacon\n", kOther, kDoc, false, false, false, false, 0},
    {"object opens document", kDoc, false, "13001: BIRD-1 overview\n", kObject, kDoc, true, true, false, true, 13001},
    {"leading zeros", kDoc, false, "07004: text\n", kObject, kDoc, true, true, false, true, 7004},
    {"object alone", kDoc, false, "13001:\n", kObject, kDoc, true, true, false, true, 13001},
    {"object after blanks", kDoc, false, "   13001:x\n", kObject, kDoc, true, true, false, true, 13001},
    {"object in beacons", kBea, false, "13001: BIRD-1 B145.870\n", kObject, kBea, true, false, true, false, 13001},
    {"zero object", kDoc, true, "00000: text\n", kObject, kDoc, false, false, false, false, 0},
    {"zero object ends beacons", kBea, true, "00000: text\n", kObject, kDoc, false, false, false, false, 0},
    {"four digits and space colon", kDoc, true, "1234 :text\n", kObject, kDoc, false, false, false, false, 0},
    {"space before colon is other", kDoc, true, "12345 : text\n", kOther, kDoc, false, false, false, false, 0},
    {"letters in number", kBea, true, "1234A: x\n", kObject, kDoc, false, false, false, false, 0},
    {"six digits", kDoc, true, "123456: x\n", kOther, kDoc, false, false, false, false, 0},
    {"continuation copied", kDoc, true, ":     Second text line\n", kCont, kDoc, true, false, false, true, 0},
    {"continuation not valid", kDoc, false, ":     text\n", kCont, kDoc, false, false, false, false, 0},
    {"continuation in beacons", kBea, true, ":     text\n", kCont, kBea, true, false, false, false, 0},
    {"colon alone", kDoc, true, ":\n", kCont, kDoc, true, false, false, true, 0},
    {"continuation, colon sixth in the key", kDoc, true, ":     123:x\n", kObject, kDoc, false, false, false, false, 0},
    {"continuation, short second word", kDoc, true, ":     ab cd:\n", kCont, kDoc, true, false, false, true, 0},
    {"continuation, tab after the spaces", kDoc, true, ":     \t12:x\n", kCont, kDoc, true, false, false, true, 0},
    {"other clears", kDoc, true, "Weekly satellite news\n", kOther, kDoc, false, false, false, false, 0},
    {"other in beacons", kBea, true, "some text\n", kOther, kBea, false, false, false, false, 0},
    {"empty line", kBea, true, "\n", kBlank, kDoc, true, false, false, true, 0},
    {"blank keeps invalid", kDoc, false, "\n", kBlank, kDoc, false, false, false, false, 0},
    {"spaces and tabs", kBea, true, "  \t \t\v\f \n", kBlank, kDoc, true, false, false, true, 0},
    {"last line without feed", kDoc, false, "13001: end", kObject, kDoc, true, true, false, true, 13001},
    {"NUL is a character", kDoc, true, std::string("\0\n", 2), kOther, kDoc, false, false, false, false, 0},
    {"NUL inside a number", kDoc, true, std::string("130\0001: x\n", 9), kObject, kDoc, false, false, false, false, 0},
};
// clang-format on

TEST(StepLineTest, ClassesAndStateChanges) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.description);
    ScanState state;
    state.mode = c.mode_before;
    state.object_valid = c.valid_before;
    // No row expects 99, so a row with a number to check fails if step_line leaves the old one in
    // place.
    state.object_number = 99;
    state.line_count = 41;
    const LineStep step = step_line(state, c.line);
    EXPECT_EQ(step.line_class, c.line_class);
    // Mode and object_valid change separately. A blank line returns to kDocuments but keeps
    // object_valid; a kOther line that is no keyword keeps the mode but clears object_valid; an
    // object line with an invalid number does both, ending a beacon section and clearing the flag.
    EXPECT_EQ(state.mode, c.mode_after);
    EXPECT_EQ(state.object_valid, c.valid_after);
    EXPECT_EQ(step.start_document, c.start_document);
    EXPECT_EQ(step.add_beacon, c.add_beacon);
    EXPECT_EQ(step.copy_tail, c.copy_tail);
    // The count goes from 41 to 42 for blank and invalid lines too, since warnings rely on it for
    // their line numbers.
    EXPECT_EQ(state.line_count, 42);
    // Zero can mark "not checked" because it is no valid object number: the 00000 rows leave
    // object_valid false.
    if (c.number_after != 0) {
      EXPECT_EQ(state.object_number, c.number_after);
    }
  }
}

// The key joins the first word, one space and at most 45 characters of the
// second; a first word of 117 characters or more is the key alone.
TEST(StepLineTest, KeyLimits) {
  ScanState state;
  // A colon as the key's sixth character, reached through the joining space:
  // "1234" + ' ' + ":..." is an object line, whatever the second word's length.
  EXPECT_EQ(step_line(state, "1234 " + std::string(100, ':') + "\n").line_class,
            LineClass::kObject);
  // The keyword must fill the key exactly: a longer second word is no match.
  state = ScanState();
  // The second word has 60 characters and is cut to 45, so the key is the 17-character keyword
  // followed by 35 more, and the mode must not change.
  step_line(state, "Beacon frequency:" + std::string(50, 'x') + "\n");
  EXPECT_EQ(state.mode, ScanMode::kDocuments);
  // A first word of 117 characters starting with ':' is a continuation line;
  // its second word does not matter.
  state = ScanState();
  state.object_valid = true;
  // The first word is 1 + 116 = 117 characters, just long enough to be the whole key. Its sixth
  // character is 'a', so it is no object line, and its leading colon decides the class.
  EXPECT_EQ(step_line(state, ":" + std::string(116, 'a') + " 12345:\n").line_class,
            LineClass::kContinuation);
  // A 116-character first word still takes the second word into its key.
  state = ScanState();
  // Here the key is 116 + 1 + 1 = 118 characters. Neither its first nor its sixth character is a
  // colon, which leaves kOther.
  EXPECT_EQ(step_line(state, std::string(116, 'a') + " b\n").line_class, LineClass::kOther);
}

// The classification read from the key built as a formatted scan builds
// it, against step_line's in-place reading, on lines made of the pieces
// that decide it.
struct Reference {
  // What the second classifier can tell from the line alone; mode and the copy requests depend on
  // earlier state and are left to the table.
  LineClass line_class;
  bool keyword;
  int32_t number;  // 0: none or invalid
};

// Works in the order the rules need: blank first, then the sixth character of the key, and only
// then a leading colon. A line such as ":     123:x" has the key ": 123:x", whose sixth character
// is also a colon, so it is an object line and not a continuation.
Reference classify_by_key(const std::string& line) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t i = 0;
  // Both calls advance the same i, so the second goes on where the first stopped. At the end of
  // the line it returns an empty string.
  auto word = [&]() {
    while (i < line.size() && space(line[i])) ++i;
    const size_t begin = i;
    while (i < line.size() && !space(line[i])) ++i;
    return line.substr(begin, i - begin);
  };
  const std::string first = word();
  const std::string second = word();
  if (first.empty()) return {LineClass::kBlank, false, 0};
  // Joining with one space makes the amount of blank between the words irrelevant: " \t Beacon
  // frequency:" still gives "Beacon frequency:". With no second word the key ends in that space,
  // so "1234" gives five characters and has no sixth.
  const std::string key = first.size() < 117 ? first + " " + second.substr(0, 45) : first;
  std::string folded = key;
  // Upper case lies 32 below lower case in ASCII. Bytes outside a-z stay as they are, so an
  // accented letter never matches the plain one in the keyword.
  for (char& c : folded) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  const bool keyword = folded == "BEACON FREQUENCY:" || folded == "FREQUENCE BALISE:";
  if (key.size() > 5 && key[5] == ':') {
    int32_t number = 0;
    // Exactly five digits must precede the colon: "07004:" builds 0, 7, 70, 700, 7004. "1234 :"
    // stops at the space and is an object line with no valid number, the same result as 00000.
    for (size_t k = 0; k < 5; ++k) {
      if (key[k] < '0' || key[k] > '9') return {LineClass::kObject, keyword, 0};
      number = number * 10 + (key[k] - '0');
    }
    return {LineClass::kObject, keyword, number};
  }
  return {key[0] == ':' ? LineClass::kContinuation : LineClass::kOther, keyword, 0};
}

TEST(StepLineTest, SameAsTheKeyOnMadeUpLines) {
  // Pieces are joined without separators, so they form new words: "13001" and ":" make an object
  // line, "0" before them makes six digits and spoils it. Three of the 40-character pieces in a
  // row pass the 117-character limit, and two pass the 45-character cut.
  const std::string pieces[] = {" ",
                                "\t",
                                ":",
                                ":     ",
                                "0",
                                "13001",
                                "7",
                                "a",
                                "x:",
                                "Beacon",
                                "frequency:",
                                "FREQUENCE",
                                "balise:",
                                "frequency",
                                "\v",
                                "00000",
                                std::string(40, 'w')};
  // The seed is fixed and the standard defines this generator's output, so a failing line comes
  // back on the next run.
  std::mt19937 random(1995);
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    const int count = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < count; ++k) line += pieces[random() % std::size(pieces)];
    // About half the lines lack the line feed, as the last line of a source may.
    if (random() % 2) line += '\n';
    SCOPED_TRACE(line);
    const Reference expected = classify_by_key(line);
    ScanState state;
    const LineStep step = step_line(state, line);
    // A wrong class ends the test at once, since the checks below would only repeat the same
    // mismatch.
    ASSERT_EQ(step.line_class, expected.line_class);
    EXPECT_EQ(step.keyword, expected.keyword);
    // The state is fresh, with object_valid false, so only a valid object line can have set it.
    EXPECT_EQ(state.object_valid, expected.number != 0);
    if (expected.number != 0) {
      EXPECT_EQ(state.object_number, expected.number);
    }
  }
}

}  // namespace
}  // namespace orbnote
