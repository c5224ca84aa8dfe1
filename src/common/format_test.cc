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
      {"\x80\x9b\x9f", "\\x80\\x9b\\x9f"},  // C1 controls
      {"a\xc2\x9b"
       "b\xc2\x80",
       "a\\xc2\\x9bb\\xc2\\x80"},                          // their UTF-8 forms
      {"\xc2\xa0\xc2", "\xc2\xa0\xc2"},                    // other UTF-8, a lone lead byte
      {"\xc3\xa9t\xe9\xa0\xff", "\xc3\xa9t\xe9\xa0\xff"},  // UTF-8 and Latin-1 letters
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},          // a terminal title sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.bytes), c.shown);
    EXPECT_EQ(escaped(c.shown), c.shown) << "not idempotent";
  }
  // A long text keeps a UTF-8 C1 form whole across the pieces it is done in.
  for (size_t at : {1023u, 1024u, 2047u}) {
    std::string text(3000, 'a');
    text[at] = '\xc2';
    text[at + 1] = '\x9b';
    const std::string shown = escaped(text);
    EXPECT_EQ(shown.size(), text.size() + 6) << at;
    EXPECT_EQ(shown.substr(at, 8), "\\xc2\\x9b") << at;
  }
}

TEST(QuotedTest, ShortLongAndControl) {
  EXPECT_EQ(orbnote::quoted("B145.87MHz"), "'B145.87MHz'");
  EXPECT_EQ(orbnote::quoted("a\tb\x9b"), "'a\\x09b\\x9b'");
  EXPECT_EQ(orbnote::quoted(std::string(40, 'x')), "'" + std::string(40, 'x') + "'");
  EXPECT_EQ(orbnote::quoted(std::string(41, 'x')), "'" + std::string(37, 'x') + "...'");
}

TEST(NumberTextTest, FrequenciesAndShortest) {
  EXPECT_EQ(three_decimals(145.8705), "145.870");  // the binary value is below the tie
  EXPECT_EQ(three_decimals(-0.0), "-0.000");
  EXPECT_EQ(three_decimals(-1e-05), "-0.000");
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
      {-62135596800LL, "0001-01-01T00:00:00Z"},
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
