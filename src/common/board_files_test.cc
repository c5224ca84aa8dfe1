#include "common/board_files.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace orbnote {
namespace {

TEST(BoardFilesTest, DocumentNameIsTheNumberInDecimal) {
  for (const int32_t number :
       {0, 1, 9, 10, 99, 100, 4711, 25544, 99999, 100000, -1, -25544, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(document_file_name(number), std::to_string(number) + ".SAT") << number;
  }
}

}  // namespace
}  // namespace orbnote
