// Document files: each object's documentation, appended to "NNNNN.SAT" as a
// stamped copy of every block a bulletin carries for it. Nothing is ever
// removed from a document; at most one is open at a time.
#ifndef ORBNOTE_SCANNER_DOCUMENT_H_
#define ORBNOTE_SCANNER_DOCUMENT_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common/run_observer.h"
#include "common/run_stamp.h"
#include "common/status.h"
#include "platform/board.h"
#include "platform/dos_text.h"
#include "platform/file.h"

namespace orbnote {

// The characters of a source line from the seventh on: the part of a line
// that a document receives. Empty for a line of six characters or fewer.
std::string_view line_tail(std::string_view line);

class DocumentWriter {
 public:
  // `observer`, when given, hears of every block, line and close.
  DocumentWriter(platform::Board& board, const RunStamp& stamp, std::ostream& out,
                 RunObserver* observer = nullptr);

  // Announces the object's document on `out`, closes the current one and
  // opens the object's for appending (creating it), then writes the stamp.
  // When it cannot be opened, prints the error lines with `line_number`.
  Status start_document(int32_t object_number, int64_t line_number);
  // Writes the tail of `line` to the current document, with DOS line ends.
  // Writes nothing when no document has been opened in this run.
  Status append_tail(std::string_view line);
  // Writes out and closes the current document, if one is open.
  Status close_document();

 private:
  platform::Board& board_;
  std::ostream& out_;
  RunObserver* observer_;
  std::string stamp_text_;
  platform::File file_;
  platform::WriteBuffer buffer_;
};

}  // namespace orbnote

#endif  // ORBNOTE_SCANNER_DOCUMENT_H_
