#include "scanner/near_miss.h"

#include <gtest/gtest.h>

#include <string>

namespace orbnote {
namespace {

// Near misses of a keyword line, and lines a careful writer sends that only
// look like one. (A near miss is warned about only when an object line that
// looks like a beacon entry follows it, so the one-word forms are here.)
TEST(KeywordNearMissTest, NearMissesAndCarefulLines) {
  const char* near_misses[] = {
      "Beacon frequencies:\n",
      "Beacon frequency :\n",
      "Beacon Frequency\n",
      "Fr\xc3\xa9quence balise:\n",
      "FR\xc3\x89QUENCE BALISE:\n",
      "Fr\xe9quence balise:\r\n",
      "  beacon   frequency\n",
      "Frequences balises: 145.8\n",
      "Beacon frequency:145.800\n",
      "Beacon freq.:\n",
      "Beacon frequency (MHz):\n",
      "Beacon frequency list:\n",
      "Beacons:\n",
      "BEACONS (kHz) :\n",
      "Beacon: 145.870 MHz\n",
      "Frequency: 145.870\n",
      "Fr\x82quences de balises:\n",
      "Beacon-frequencies:\n",
      "Fr\xc3\xa9quences des balises:\n",
  };
  for (const char* line : near_misses) EXPECT_TRUE(is_keyword_near_miss(line)) << line;
  const char* careful[] = {
      "Beacon frequencies of all catalogued objects\n",
      "Beacon frequency changes this week:\n",
      "The beacon frequency of BIRD-1 moved: see below\n",
      "Beacon passes over Europe this week\n",
      "Frequency plan for the new transponder:\n",
      "Free text\n",
      "Balises et fr\xe9quences de la semaine\n",
      "Beacon frequency list follows\n",
      "Beacons (and their frequencies\n",
      "Fr\xe0quence balise:\n",  // only an e with an accent is read as E
      "Beacon FM and CW modes:\n",
      "Beacon frequency list\n",  // another word, and no colon: a heading
      "Fr\xe9quences et balises de la semaine\n",
      "Fr\xe9quences du mois de mars\n",
      "Liste des balises actives\n",
  };
  for (const char* line : careful) EXPECT_FALSE(is_keyword_near_miss(line)) << line;
}

// Lines one slip away from an object line, what the warning says is wrong,
// and lines that only start with digits.
TEST(ObjectNearMissTest, SlipsAndOtherLines) {
  const struct {
    const char* line;
    const char* reason;  // null: no near miss
  } cases[] = {
      {"39444 : FUNcube-1\n", "a space inside the number or before its colon: write '39444:'"},
      {"  3944 4: x\n", "a space inside the number or before its colon: write '39444:'"},
      {"7530: AO-7\n", "four digits: write five, with leading zeros, '07530:'"},
      {"123456: x\n", "six digits: an object number has five"},
      {"39O44: x\n", "a letter O or l among the digits: write '39044:'"},
      {"l3001: x\n", "a letter O or l among the digits: write '13001:'"},
      {"00000: x\n", "00000 is no object number"},
      {"0000 : x\n", "00000 is no object number"},
      {"1995: launch of AO-27\n", nullptr},
      {"2024 : the year in review\n", nullptr},
      {"1900: the first of the years\n", nullptr},  // the bounds of a year
      {"2099: the last of them\n", nullptr},
      {"2100: AO-7\n", "four digits: write five, with leading zeros, '02100:'"},
      {"1 25544U 98067A   95074.50000000\n", nullptr},
      {"25544 passes over Europe\n", nullptr},
      {"12:30 UTC pass\n", nullptr},
      {"123: x\n", nullptr},
      {"1234567: x\n", nullptr},
      {"OOl1: x\n", nullptr},
      {"39A44: x\n", nullptr},
      {"13001: a valid object line\n", nullptr},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(is_object_near_miss(c.line, &reason), c.reason != nullptr) << c.line;
    if (c.reason != nullptr) {
      EXPECT_EQ(reason, c.reason) << c.line;
    }
  }
}

}  // namespace
}  // namespace orbnote
