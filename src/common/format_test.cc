#include "common/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbnote {
namespace {

TEST(EscapedTest, TheTerminalRule) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"BIRD-1 \\x41 ~", "BIRD-1 \\x41 ~"},  // printable ASCII and backslashes as they are
      {std::string("\0\t\r\n\x1b\x1f", 6), "\\x00\\x09\\x0d\\x0a\\x1b\\x1f"},
      {"\x7f", "\\x7f"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // a terminal title sequence
      // The C1 controls in UTF-8, each byte escaped.
      {"a\xc2\x80"
       "b\xc2\x9b\xc2\x9f",
       "a\\xc2\\x80b\\xc2\\x9b\\xc2\\x9f"},
      // Valid characters pass whole, 0x80 to 0x9f inside them too.
      {"l\xe2\x80\x99"
       "ancienne",
       "l\xe2\x80\x99"
       "ancienne"},                                                                      // U+2019
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},  // Japanese
      {"\xc2\xa0\xc3\xa9\xdf\xbf", "\xc2\xa0\xc3\xa9\xdf\xbf"},  // U+00A0, U+00E9, U+07FF
      {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
       "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},  // U+0800, U+D7FF, U+E000, U+FFFF
      {"\xf0\x9f\x9b\xb0\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xf0\x9f\x9b\xb0\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},  // U+1F6F0, U+10000, U+10FFFF
      // Bytes 0x80 to 0x9f outside a valid character are escaped, the others kept.
      {"\x80\x9b\x9f", "\\x80\\x9b\\x9f"},         // lone: code page 437 or 8-bit C1
      {"\xa0\xbf\xe9t\xff", "\xa0\xbf\xe9t\xff"},  // lone, Latin-1
      {"\xc0\x80\xc1\xbf", "\xc0\\x80\xc1\xbf"},   // overlong two-byte forms
      {"\xe0\x80\x80\xe0\x9f\xbf", "\xe0\\x80\\x80\xe0\\x9f\xbf"},   // overlong three-byte forms
      {"\xf0\x8f\xbf\xbf", "\xf0\\x8f\xbf\xbf"},                     // overlong four-byte form
      {"\xed\xa0\x80\xed\xbf\xbf", "\xed\xa0\\x80\xed\xbf\xbf"},     // surrogates
      {"\xf4\x90\x80\x80\xf5\x80", "\xf4\\x90\\x80\\x80\xf5\\x80"},  // above U+10FFFF
      {"\xe2\x80x\xe2\x80", "\xe2\\x80x\xe2\\x80"},  // cut short, inside and at the end
      {"\xf0\x9f\x9b", "\xf0\\x9f\\x9b"},            // a four-byte character cut at the end
      {"\xc2", "\xc2"},                              // a lead byte alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(escaped(c.bytes), c.shown);
    EXPECT_EQ(escaped(c.shown), c.shown) << "not idempotent";
    char buffer[256];
    EXPECT_EQ(std::string(buffer, put_escaped(buffer, c.bytes)), c.shown);
  }
}

// The rule against a model of its own: UTF-8 decoded by its bit patterns,
// each character checked for its shortest form, the surrogates and the
// upper bound. Every text of up to four bytes drawn from the bytes at the
// edges of the ranges.
bool model_is_control(uint32_t code) { return code < 0x20 || (code >= 0x7f && code <= 0x9f); }

std::string model_escaped(const std::string& bytes) {
  std::string shown;
  auto escape = [&shown](uint8_t byte) {
    static const char kDigits[] = "0123456789abcdef";
    shown += "\\x";
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 0xf];
  };
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t lead = static_cast<uint8_t>(bytes[i]);
    size_t length = 0;
    uint32_t code = 0;
    if ((lead & 0xe0) == 0xc0) length = 2, code = lead & 0x1f;
    if ((lead & 0xf0) == 0xe0) length = 3, code = lead & 0x0f;
    if ((lead & 0xf8) == 0xf0) length = 4, code = lead & 0x07;
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(bytes[i + k]);
      valid = (next & 0xc0) == 0x80;
      code = code << 6 | (next & 0x3f);
    }
    const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid =
        valid && code >= shortest[length] && (code < 0xd800 || code > 0xdfff) && code <= 0x10ffff;
    if (valid) {
      for (size_t k = 0; k < length; ++k) {
        if (model_is_control(code)) {
          escape(static_cast<uint8_t>(bytes[i + k]));
        } else {
          shown += bytes[i + k];
        }
      }
      i += length;
    } else {
      if (model_is_control(lead)) {
        escape(lead);
      } else {
        shown += bytes[i];
      }
      ++i;
    }
  }
  return shown;
}

TEST(EscapedTest, AgreesWithADecodingModel) {
  const std::string edges(
      "\x00\x1f\x41\x7f\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xed\xef\xf0\xf1\xf4\xf5",
      22);
  std::vector<std::string> texts = {""};
  for (size_t length = 1; length <= 4; ++length) {
    const size_t previous = texts.size();
    for (size_t t = 0; t < previous; ++t) {
      if (texts[t].size() != length - 1) continue;
      for (char byte : edges) texts.push_back(texts[t] + byte);
    }
  }
  size_t differences = 0;
  for (const std::string& text : texts) {
    const std::string shown = escaped(text);
    if (shown != model_escaped(text) || escaped(shown) != shown) {
      if (++differences <= 5) {
        ADD_FAILURE() << ::testing::PrintToString(text) << " shown as "
                      << ::testing::PrintToString(shown) << ", the model says "
                      << ::testing::PrintToString(model_escaped(text));
      }
    }
  }
  EXPECT_EQ(differences, 0u);
}

// A long text is escaped in pieces: no character is split between two.
TEST(EscapedTest, LongTextKeepsCharactersWhole) {
  const std::string characters[] = {"\xc2\x9b", "\xe2\x80\x99", "\xf0\x9f\x9b\xb0"};
  for (const std::string& character : characters) {
    for (size_t at : {1020u, 1021u, 1022u, 1023u, 1024u, 2047u}) {
      SCOPED_TRACE(::testing::PrintToString(character) + " at " + std::to_string(at));
      std::string text(3000, 'a');
      text.replace(at, character.size(), character);
      EXPECT_EQ(escaped(text), model_escaped(text));
    }
  }
  // Continuation bytes, each escaped or kept, every piece at its longest.
  for (char byte : {'\x80', '\xbf'}) {
    const std::string text(5000, byte);
    EXPECT_EQ(escaped(text), model_escaped(text));
  }
}

TEST(QuotedTest, CapInCharacters) {
  const std::string x37(37, 'x');
  const std::string quote = "\xe2\x80\x99";  // U+2019, three bytes
  const std::string kana = "\xe3\x82\xab";   // U+30AB, three bytes
  std::string fourteen_kana;
  for (int i = 0; i < 14; ++i) fourteen_kana += kana;  // 42 bytes
  std::string forty_one_kana = fourteen_kana;
  for (int i = 14; i < 41; ++i) forty_one_kana += kana;
  // Each byte as "\xNN".
  const auto escaped_bytes = [](const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
      text += "\\x";
      append_hex_byte(text, static_cast<uint8_t>(c));
    }
    return text;
  };
  struct Case {
    std::string word;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"B145.87MHz", "'B145.87MHz'"},
      {"a\tb\x9b", "'a\\x09b\\x9b'"},
      // A byte of no valid character is escaped whatever its value.
      {"caf\xe9 \xff\xa0", "'caf\\xe9 \\xff\\xa0'"},
      {"\xc2\x9b\xc2\xa0", "'\\xc2\\x9b\xc2\xa0'"},  // a C1 control, then a no-break space
      {std::string(40, 'x'), "'" + std::string(40, 'x') + "'"},
      {std::string(41, 'x'), "'" + x37 + "...'"},
      {"l" + quote + "ancienne", "'l" + quote + "ancienne'"},
      {fourteen_kana, "'" + fourteen_kana + "'"},  // 14 characters, more than 40 bytes
      {forty_one_kana, "'" + forty_one_kana.substr(0, 37 * 3) + "...'"},
      // The cap falls after whole characters, wherever their bytes end.
      {std::string(36, 'x') + quote + "xxx", "'" + std::string(36, 'x') + quote + "xxx'"},
      {std::string(36, 'x') + quote + "xxxx", "'" + std::string(36, 'x') + quote + "...'"},
      {std::string(35, 'x') + quote + quote + "xxxx",
       "'" + std::string(35, 'x') + quote + quote + "...'"},
      // A byte outside a valid character counts once; a word cut inside one.
      {std::string(40, '\xe9'), "'" + escaped_bytes(std::string(40, '\xe9')) + "'"},
      {std::string(41, '\x80'), "'" + escaped_bytes(std::string(37, '\x80')) + "...'"},
      {"MHz\xe2\x80", "'MHz\\xe2\\x80'"},
      {"\x80\xe2\x80\xa2\xe2", "'\\x80\xe2\x80\xa2\\xe2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.word));
    EXPECT_EQ(orbnote::quoted(c.word), c.shown);
  }
}

// A piece of a line widened to whole characters: a valid character cut at
// either end is taken whole; a lone byte, ASCII and the ends stay as they are.
TEST(QuotedTest, WholeCharactersOfAPiece) {
  const std::string line =
      "ab\xe2\x80\xa2"
      "cd\xf0\x9f\x9b\xb0\x80\x80z";
  struct Case {
    size_t begin;
    size_t end;
    std::string piece;
  } cases[] = {
      {0, 3, "ab\xe2\x80\xa2"},  // ends after the lead
      {0, 4, "ab\xe2\x80\xa2"},  // ends inside
      {3, 6,
       "\xe2\x80\xa2"
       "c"},  // starts on a continuation byte
      {4, 7,
       "\xe2\x80\xa2"
       "cd"},
      {9, 9, ""},                            // an empty piece stays empty
      {8, 11, "\xf0\x9f\x9b\xb0"},           // four bytes; the lone byte after them apart
      {10, 13, "\xf0\x9f\x9b\xb0\x80\x80"},  // lone bytes after it
      {11, 13, "\x80\x80"},                  // lone continuation bytes stay as they are
      {12, 99, "\x80z"},
      {0, line.size(), line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.begin << ", " << c.end);
    EXPECT_EQ(whole_characters(line, c.begin, c.end), c.piece);
  }
  EXPECT_EQ(quoted_whole(std::string(50, 'x') + "\x1b\xe9"),
            "'" + std::string(50, 'x') + "\\x1b\\xe9'");
}

TEST(NumberTextTest, FrequenciesAndShortest) {
  EXPECT_EQ(three_decimals(145.8705), "145.870");  // the binary value is below the tie
  EXPECT_EQ(three_decimals(-0.0), "-0.000");
  EXPECT_EQ(three_decimals(-1e-05), "-0.000");
  EXPECT_EQ(three_decimals(4503599627370497.0), "4503599627370497.000");  // no fraction bits
  std::string text;
  append_shortest(text, -1e-05);
  text += ' ';
  append_shortest(text, 145.87);
  EXPECT_EQ(text, "-1e-05 145.87");
  for (auto [value, grouped_text] : {std::pair<uint64_t, const char*>{0, "0"},
                                     {999, "999"},
                                     {1000, "1,000"},
                                     {65536, "65,536"},
                                     {18446744073709551615u, "18,446,744,073,709,551,615"}}) {
    EXPECT_EQ(grouped(value), grouped_text);
  }
}

TEST(UpdateTimeTest, Iso8601InUtc) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "never"},
      {1, "1970-01-01T00:00:01Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {2147483647, "2038-01-19T03:14:07Z"},
      {-2147483648LL, "1901-12-13T20:45:52Z"},
      // Four digits from the year 0 to 9999, padded with zeros below 1000.
      {-30610310400LL, "0999-12-31T00:00:00Z"},
      {-30610224000LL, "1000-01-01T00:00:00Z"},
      {-59006361600LL, "0100-03-01T00:00:00Z"},
      {-61846588800LL, "0010-02-28T00:00:00Z"},
      {253402300799LL, "9999-12-31T23:59:59Z"},
      {253402300800LL, "10000-01-01T00:00:00Z"},
      {-62135596800LL, "0001-01-01T00:00:00Z"},
      {-62167219200LL, "0000-01-01T00:00:00Z"},   // the year 0: four digits, no sign
      {-62167219201LL, "-0001-12-31T23:59:59Z"},  // before it: a sign
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_update_time(seconds), text);
  // One formatter keeps the last date: a later call of another day is right.
  TimeFormatter times;
  char buffer[2 * TimeFormatter::kRoom];
  char* end = times.put(buffer, 951782400);
  end = times.put(end, 951782400 + 86400);
  EXPECT_EQ(std::string(buffer, end), "2000-02-29T00:00:00Z2000-03-01T00:00:00Z");
}

}  // namespace
}  // namespace orbnote
