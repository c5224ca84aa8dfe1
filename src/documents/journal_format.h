// The bytes of the run's journal, ORBNOTE.JNL in the board directory: which
// run of which bulletin on which board is filing, and for each batch of its
// blocks which documents it appends to, how long they were before, where
// each block starts in the bulletin, how long it is and a CRC of each piece
// of it, so that the run after a stop keeps only bytes that are the blocks'
// and cuts only bytes that it can show the stopped run wrote.
//
// A batch's record reaches the disk before the first byte of its blocks,
// and a run writes its next batch's record only once the blocks before are
// on the disk: whatever a power cut keeps of the documents, the newest
// whole record says where every block that may be there begins and ends,
// and what its bytes are.
//
// The file is the run part, then records, appended; little-endian. The
// run part, written once when the journal is made:
//
//   offset  width  field
//        0      4  tag "OJN4"
//        4      8  the board directory's device
//       12      8  the board directory's file number
//       20      8  the board's file system's identity (0 where the system gives none)
//       28      8  the bulletin's device
//       36      8  the bulletin's file number
//       44      8  the bulletin's length
//       52      8  the bulletin's last modification, nanoseconds since 1970 (signed)
//       60      2  the run stamp's year
//       62      5  its month, day, hour, minute and second, one byte each
//       67      1  zero
//       68      2  the length N of the bulletin's name as given (1 to kJournalNameLimit)
//       70      2  zero
//       72      N  the bulletin's name
//     72+N      4  CRC-32 (IEEE) of the run part's bytes before it
//
// Each record:
//
//        0      4  tag: "OJNB", a batch, or "OJND", the new database
//        4      4  the length M of its body
//        8      M  the body
//      8+M      4  CRC-32 (IEEE) of the record's bytes before it
//
// A place in the bulletin is where a block starts: the line (counted by line
// feeds, from 1, 8 bytes) and which of the blocks that start on that line it
// is (from 0, 4 bytes: a line too long for one block starts several).
// Places rise in bulletin order; all ones in both is the end of the bulletin.
//
// A batch's body:
//
//        0     12  place P: every block that starts before it is filed
//       12      4  zero
//       16     12  the place the next block after the batch starts at, at the
//                  earliest; the end of the bulletin when none comes after it
//       28      4  zero
//       32      8  the new database's device, once it is known (else 0)
//       40      8  the new database's file number (else 0)
//       48      8  R, the bulletin's bytes the run had read: its lines up to
//                  the next place's line, that line included (all of it when
//                  no block comes after), or all ones when it could not read
//                  them again (a pipe)
//       56      4  CRC-32 (IEEE) of those R bytes
//       60      4  F, the count of blocks at or after place P filed before the batch
//       64      4  D, the count of documents
//       68      4  B, the count of the batch's blocks
//       72      4  C, the count of piece CRCs
//       76      4  zero
//       80    12F  the places of those F blocks, rising
//        .    40D  the documents, 40 bytes each:
//                    0  12  name, ASCII, NUL-padded ("13001.SAT")
//                   12   1  flags: bit 0, a Ctrl-Z ended it, which the run takes
//                           off before its first block (not counted in its
//                           length); bit 1, there was no such file when the
//                           batch began; bit 2, the name is a symbolic link,
//                           which the run wrote through
//                   13   3  zero
//                   16   8  its device (0 when there was none)
//                   24   8  its file number (0 when there was none)
//                   32   8  its length before the batch
//        .    28B  the blocks in bulletin order, 28 bytes each:
//                    0  12  the place it starts at, rising
//                   12   8  its length in the document, stamp line included
//                   20   4  the document it goes to (an index into the documents)
//                   24   4  zero
//        .     4C  the CRC-32 (IEEE) of each piece of each block, in the order
//                  of the blocks: a block's pieces end at each multiple of
//                  kJournalPieceAlign of the document's offsets inside the
//                  block, and at its end. A block starts where the one before
//                  it in the same document ends, the first at the document's
//                  length before the batch; the run writes no piece in two
//                  writes and no write across two pieces.
//
// The new database's body: its device (8) and file number (8).
//
// The newest record that is whole counts: one cut short by a power cut is
// no record; one whose checksum fails with records after it is damage.
// Nothing in a journal read back is trusted before it is checked.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_FORMAT_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orbnote {

inline constexpr std::string_view kJournalRunTag = "OJN4";
inline constexpr size_t kJournalTagSize = 4;
inline constexpr size_t kJournalBoardDeviceOffset = 4;
inline constexpr size_t kJournalBoardFileNumberOffset = 12;
inline constexpr size_t kJournalFileSystemOffset = 20;
inline constexpr size_t kJournalBulletinDeviceOffset = 28;
inline constexpr size_t kJournalBulletinFileNumberOffset = 36;
inline constexpr size_t kJournalBulletinSizeOffset = 44;
inline constexpr size_t kJournalBulletinModifiedOffset = 52;
inline constexpr size_t kJournalStampOffset = 60;
inline constexpr size_t kJournalBulletinNameLengthOffset = 68;
inline constexpr size_t kJournalBulletinNameOffset = 72;
inline constexpr size_t kJournalCrcSize = 4;
inline constexpr size_t kJournalNameLimit = 1024;

inline constexpr std::string_view kJournalBatchTag = "OJNB";
inline constexpr std::string_view kJournalDatabaseTag = "OJND";
inline constexpr size_t kJournalRecordLengthOffset = 4;
inline constexpr size_t kJournalRecordBodyOffset = 8;

inline constexpr size_t kJournalPlaceSize = 12;
inline constexpr size_t kJournalPlacePartOffset = 8;

inline constexpr size_t kJournalFiledBeforeOffset = 0;
inline constexpr size_t kJournalNextPlaceOffset = 16;
inline constexpr size_t kJournalDatabaseDeviceOffset = 32;
inline constexpr size_t kJournalDatabaseFileNumberOffset = 40;
inline constexpr size_t kJournalBulletinReadOffset = 48;
inline constexpr size_t kJournalBulletinCrcOffset = 56;
inline constexpr size_t kJournalFiledCountOffset = 60;
inline constexpr size_t kJournalDocumentCountOffset = 64;
inline constexpr size_t kJournalBlockCountOffset = 68;
inline constexpr size_t kJournalPieceCountOffset = 72;
inline constexpr size_t kJournalBatchFixedSize = 80;

inline constexpr size_t kJournalDocumentNameSize = 12;
inline constexpr size_t kJournalDocumentFlagsOffset = 12;
inline constexpr size_t kJournalDocumentDeviceOffset = 16;
inline constexpr size_t kJournalDocumentFileNumberOffset = 24;
inline constexpr size_t kJournalDocumentBeforeOffset = 32;
inline constexpr size_t kJournalDocumentSize = 40;
inline constexpr uint8_t kJournalEndOfTextCut = 0x01;
inline constexpr uint8_t kJournalAbsent = 0x02;
inline constexpr uint8_t kJournalThroughLink = 0x04;

inline constexpr size_t kJournalBlockPlaceOffset = 0;
inline constexpr size_t kJournalBlockLengthOffset = 12;
inline constexpr size_t kJournalBlockDocumentOffset = 20;
inline constexpr size_t kJournalBlockSize = 28;

inline constexpr uint64_t kJournalPieceAlign = 4096;
inline constexpr size_t kJournalDatabaseBodySize = 16;
inline constexpr uint64_t kJournalUnread = UINT64_MAX;

// A coded batch record goes out in pieces of at most this many bytes.
inline constexpr size_t kJournalPieceSize = 16 * 1024;

}  // namespace orbnote

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_FORMAT_H_
