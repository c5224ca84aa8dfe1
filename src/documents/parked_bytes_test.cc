#include "documents/parked_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace orbnote {
namespace {

// What `parked` hands back of the bytes from `offset`, `size` of them.
std::string read_back(ParkedBytes& parked, uint64_t offset, uint64_t size, int* pieces) {
  std::string text;
  *pieces = 0;
  Status status = parked.read(offset, size, [&](const char* data, size_t length) {
    text.append(data, length);
    ++*pieces;
    return Status::Ok();
  });
  EXPECT_TRUE(status.ok()) << status.message();
  return text;
}

// Lines of `count` bytes each (CR LF included), numbered so that a piece
// read from the wrong place shows.
std::string lines(int first, int count, size_t width) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    std::string line = std::to_string(i);
    line.resize(width - 2, '.');
    text += line + "\r\n";
  }
  return text;
}

// Bytes in memory and bytes past it, in the scratch file, read back in
// order and whole; a block dropped at its start, in memory or past it,
// leaves what came before it and takes the next bytes in its place.
TEST(ParkedBytesTest, ReadsBackWhatWasParkedAcrossTheScratchFile) {
  for (const size_t drop_at : {size_t{1000}, kParkedMemory + 5000, 3 * kParkedMemory + 17}) {
    SCOPED_TRACE(drop_at);
    ParkedBytes parked(true);
    std::string expected;
    // Lines through the reader's fast path and the slow one.
    for (int i = 0; expected.size() < 4 * kParkedMemory; ++i) {
      std::string line = std::to_string(i) + " some text";
      if (!parked.try_append_dos_line(line + "\n")) {
        ASSERT_TRUE(parked.append_dos_text(line + "\n").ok());
      }
      expected += line + "\r\n";
    }
    ASSERT_EQ(parked.size(), expected.size());
    parked.drop_from(drop_at);
    expected.resize(drop_at);
    ASSERT_TRUE(parked.append_dos_text("\nafter the drop\n").ok());
    expected += "\r\nafter the drop\r\n";
    ASSERT_EQ(parked.size(), expected.size());
    // Read back as a batch does: each block once, in order.
    int pieces = 0;
    std::string got;
    uint64_t at = 0;
    for (uint64_t length : {uint64_t{7}, uint64_t{70000}, uint64_t{kParkedMemory}, uint64_t{1}}) {
      length = std::min<uint64_t>(length, expected.size() - at);
      got += read_back(parked, at, length, &pieces);
      EXPECT_LE(pieces, 3) << length;
      at += length;
    }
    got += read_back(parked, at, expected.size() - at, &pieces);
    EXPECT_EQ(got, expected);
    // Cleared, it starts again at 0, the scratch file reused.
    parked.clear();
    ASSERT_TRUE(parked.append_dos_text("next batch\n").ok());
    EXPECT_EQ(read_back(parked, 0, parked.size(), &pieces), "next batch\r\n");
  }
}

// A run that only looks counts the bytes and keeps none.
TEST(ParkedBytesTest, CountsWithoutKeeping) {
  ParkedBytes parked(false);
  const std::string text = lines(0, 3000, 40);
  for (size_t at = 0; at < text.size(); at += 40) {
    EXPECT_TRUE(parked.try_append_dos_line(text.substr(at, 38) + "\n"));
  }
  ASSERT_TRUE(parked.append_dos_text(std::string(3 * kParkedMemory, 'x') + "\n").ok());
  EXPECT_EQ(parked.size(), text.size() + 3 * kParkedMemory + 2);
  int pieces = 0;
  EXPECT_EQ(read_back(parked, 0, parked.size(), &pieces), "");
  EXPECT_EQ(pieces, 0);
}

}  // namespace
}  // namespace orbnote
