#include "database/satel_record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_text.h"
#include "platform/file.h"
#include "testing/scratch_dir.h"

namespace orbnote {
namespace {

using testing::ScratchDir;

// Reads every record of `bytes` as the update pass does; returns the
// records and the last-field counts.
struct ReadResult {
  std::vector<std::string> records;
  std::vector<int> counts;
};

ReadResult read_all(const std::string& bytes) {
  ScratchDir dir;
  dir.write("SATEL.DAT", bytes);
  platform::File file;
  EXPECT_TRUE(platform::File::open_read(dir.path("SATEL.DAT"), &file).ok());
  SatelReader reader(&file);
  SatelRecord record;
  ReadResult result;
  for (;;) {
    int count = -1;
    EXPECT_TRUE(read_satel_record(reader, &record, &count).ok());
    if (count == 0) break;
    result.counts.push_back(count);
    result.records.emplace_back(record.bytes().begin(), record.bytes().end());
  }
  return result;
}

std::string distinct_bytes() {
  std::string bytes(kSatelRecordSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i + 1);
  return bytes;
}

TEST(SatelRecordTest, FieldsSitAtTheirOffsets) {
  SatelRecord record;
  std::string bytes = distinct_bytes();
  std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
  // Little-endian: the byte at the lowest offset is the least significant.
  EXPECT_EQ(static_cast<uint32_t>(record.object_number()), 0x8281807fu);
  EXPECT_EQ(static_cast<uint32_t>(record.update_time()), 0x7e7d7c7bu);
  EXPECT_EQ(record.name(), bytes.substr(0, 18));  // no NUL: all 18 bytes

  record.set_beacon_frequency(145.87);  // 0x40623BD70A3D70A4
  record.set_update_time(-2);
  const uint8_t frequency[] = {0xa4, 0x70, 0x3d, 0x0a, 0xd7, 0x3b, 0x62, 0x40};
  for (size_t i = 0; i < kSatelRecordSize; ++i) {
    uint8_t expected = static_cast<uint8_t>(bytes[i]);
    if (i >= 104 && i < 112) expected = frequency[i - 104];
    if (i >= 122 && i < 126) expected = 0xff - (i == 122 ? 1 : 0);
    EXPECT_EQ(record.bytes()[i], expected) << "offset " << i;
  }
  EXPECT_EQ(record.beacon_frequency(), 145.87);
  EXPECT_EQ(record.update_time(), -2);

  bytes[6] = '\0';
  std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
  EXPECT_EQ(record.name(), bytes.substr(0, 6));
}

TEST(SatelRecordTest, WriteThenReadRoundTrip) {
  ScratchDir dir;
  const std::string bytes = distinct_bytes();
  {
    platform::File file;
    ASSERT_TRUE(platform::File::create_new(dir.path("out"), &file).ok());
    platform::WriteBuffer out(200);  // smaller than two records: forces flushes
    out.attach(&file);
    SatelRecord record;
    std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_satel_record(out, record).ok());
    ASSERT_TRUE(out.flush().ok());
  }
  const std::string written = *dir.read("out");
  EXPECT_EQ(written, bytes + bytes + bytes);
  ReadResult read = read_all(written);
  EXPECT_EQ(read.records, std::vector<std::string>(3, bytes));
}

TEST(SatelRecordTest, WholeRecordsThenEnd) {
  for (int n : {0, 1, 2, 1500}) {  // 1500 records span several read buffers
    std::string file;
    for (int i = 0; i < n; ++i) file += testing::satel_record("R", i, i, static_cast<uint8_t>(i));
    ReadResult read = read_all(file);
    ASSERT_EQ(read.records.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(read.records[i], file.substr(i * kSatelRecordSize, kSatelRecordSize));
      EXPECT_EQ(read.counts[i], 6);
    }
  }
}

// A cut last record: a piece shorter than 133 bytes is no record; from 133
// bytes on it is a whole record whose missing bytes are zero, never the
// bytes of the record before it.
TEST(SatelRecordTest, CutLastRecord) {
  const std::string first = testing::satel_record("FIRST", 1, 1.0, 0x11);
  const std::string second = testing::satel_record("SECOND", 2, 2.0, 0x22);
  for (size_t length = 1; length < kSatelRecordSize; ++length) {
    SCOPED_TRACE(length);
    ReadResult read = read_all(first + second.substr(0, length));
    if (length <= kLastFieldOffset) {
      EXPECT_EQ(read.records, std::vector<std::string>{first});
    } else {
      std::string expected =
          second.substr(0, length) + std::string(kSatelRecordSize - length, '\0');
      EXPECT_EQ(read.records, (std::vector<std::string>{first, expected}));
      EXPECT_EQ(read.counts.back(), static_cast<int>(length - kLastFieldOffset));
    }
  }
}

}  // namespace
}  // namespace orbnote
