// The format of the run's journal, ORBNOTE.JNL in the board directory: which run of which
// bulletin on which board is filing, and for each batch of its blocks which
// documents it appends to, how long they were before and how long each
// block is. The run after one that was stopped (a kill, a power cut) cuts
// away what the stopped run left unfinished and, for the same bulletin,
// files only what the stopped run did not, so that the board ends as one
// uninterrupted run would leave it.
//
// A batch's record reaches the disk before the first byte of its blocks,
// and a run writes its next batch's record only once the blocks before are
// on the disk: whatever a power cut keeps of the documents, the newest
// whole record says where every block that may be there begins and ends.
//
// The file is the run part, then records, appended; little-endian. The
// run part, written once when the journal is made:
//
//   offset  width  field
//        0      4  tag "OJN3"
//        4      8  the board directory's device
//       12      8  the board directory's file number
//       20      8  the bulletin's device
//       28      8  the bulletin's file number
//       36      8  the bulletin's length
//       44      8  the bulletin's last modification, nanoseconds since 1970 (signed)
//       52      2  the run stamp's year
//       54      5  its month, day, hour, minute and second, one byte each
//       59      1  zero
//       60      2  the length N of the bulletin's name as given (1 to kJournalNameLimit)
//       62      2  zero
//       64      N  the bulletin's name
//     64+N      4  CRC-32 (IEEE) of the run part's bytes before it
//
// Each record:
//
//        0      4  tag: "OJNB", a batch, or "OJND", the new database
//        4      4  the length M of its body
//        8      M  the body
//      8+M      4  CRC-32 (IEEE) of the record's bytes before it
//
// A batch's body:
//
//        0      8  line L: every block that starts before it is filed
//        8      8  the line the next block after the batch starts on at the
//                  earliest; all ones when no block comes after it
//       16      8  the new database's device, once it is known (else 0)
//       24      8  the new database's file number (else 0)
//       32      4  F, the count of blocks at or after line L filed before the batch
//       36      4  D, the count of documents
//       40      4  B, the count of the batch's blocks
//       44      4  zero
//       48     8F  the lines those F blocks start on, rising
//        .    40D  the documents, 40 bytes each:
//                    0  12  name, ASCII, NUL-padded ("13001.SAT")
//                   12   1  flags: bit 0, a Ctrl-Z ended it, which the run takes
//                           off before its first block (not counted in its
//                           length); bit 1, there was no such file when the
//                           batch began
//                   13   3  zero
//                   16   8  its device (0 when there was none)
//                   24   8  its file number (0 when there was none)
//                   32   8  its length before the batch
//        .    20B  the blocks in bulletin order, 20 bytes each:
//                    0   8  the bulletin line it starts on (counted by line
//                           feeds, from 1), rising
//                    8   8  its length in the document, stamp line included
//                   16   4  the document it goes to (an index into the documents)
//
// The new database's body: its device (8) and file number (8).
//
// The newest record that is whole counts: one cut short by a power cut is
// no record. Nothing in a journal read back is trusted before it is checked.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_FORMAT_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orbnote {

inline constexpr std::string_view kJournalRunTag = "OJN3";
inline constexpr size_t kJournalTagSize = 4;
inline constexpr size_t kJournalBoardDeviceOffset = 4;
inline constexpr size_t kJournalBoardFileNumberOffset = 12;
inline constexpr size_t kJournalBulletinDeviceOffset = 20;
inline constexpr size_t kJournalBulletinFileNumberOffset = 28;
inline constexpr size_t kJournalBulletinSizeOffset = 36;
inline constexpr size_t kJournalBulletinModifiedOffset = 44;
inline constexpr size_t kJournalStampOffset = 52;
inline constexpr size_t kJournalBulletinNameLengthOffset = 60;
inline constexpr size_t kJournalBulletinNameOffset = 64;
inline constexpr size_t kJournalCrcSize = 4;
inline constexpr size_t kJournalNameLimit = 1024;

inline constexpr std::string_view kJournalBatchTag = "OJNB";
inline constexpr std::string_view kJournalDatabaseTag = "OJND";
inline constexpr size_t kJournalRecordLengthOffset = 4;
inline constexpr size_t kJournalRecordBodyOffset = 8;

inline constexpr size_t kJournalFiledBeforeOffset = 0;
inline constexpr size_t kJournalNextLineOffset = 8;
inline constexpr size_t kJournalDatabaseDeviceOffset = 16;
inline constexpr size_t kJournalDatabaseFileNumberOffset = 24;
inline constexpr size_t kJournalFiledCountOffset = 32;
inline constexpr size_t kJournalDocumentCountOffset = 36;
inline constexpr size_t kJournalBlockCountOffset = 40;
inline constexpr size_t kJournalBatchFixedSize = 48;
inline constexpr size_t kJournalFiledLineSize = 8;

inline constexpr size_t kJournalDocumentNameSize = 12;
inline constexpr size_t kJournalDocumentFlagsOffset = 12;
inline constexpr size_t kJournalDocumentDeviceOffset = 16;
inline constexpr size_t kJournalDocumentFileNumberOffset = 24;
inline constexpr size_t kJournalDocumentBeforeOffset = 32;
inline constexpr size_t kJournalDocumentSize = 40;
inline constexpr uint8_t kJournalEndOfTextCut = 0x01;
inline constexpr uint8_t kJournalAbsent = 0x02;

inline constexpr size_t kJournalBlockLineOffset = 0;
inline constexpr size_t kJournalBlockLengthOffset = 8;
inline constexpr size_t kJournalBlockDocumentOffset = 16;
inline constexpr size_t kJournalBlockSize = 20;

inline constexpr size_t kJournalDatabaseBodySize = 16;
inline constexpr int64_t kJournalAllFiled = INT64_MAX;
// The most a run puts in one record, and so the most a reader takes.
inline constexpr size_t kJournalRecordLimit = 16 * 1024 * 1024;
// A coded batch record goes out in pieces of at most this many bytes.
inline constexpr size_t kJournalPieceSize = 16 * 1024;

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_FORMAT_H_
