#include "driver/preview_bulletin.h"

#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace orbnote {
namespace {

constexpr size_t kCopyPiece = 64 * 1024;

}  // namespace

Status open_preview_bulletin(const std::string& path, OpenedBulletin* bulletin) {
  // Opened as it is first: a FIFO's open waits here for its writer, with
  // no lock held, and the writer then always finds its reader (a check
  // that opened and closed it could leave the writer with none, EPIPE).
  platform::File file;
  if (!platform::File::open_read(path, &file).ok()) return Status::Ok();
  platform::File regular;
  Status status = platform::File::open_read_regular(path, &regular);
  if (status.ok()) {
    bulletin->bytes = std::move(regular);
    return Status::Ok();
  }
  if (!status.is_not_regular()) return Status::Ok();
  platform::File copy;
  ORBNOTE_RETURN_IF_ERROR(platform::File::open_scratch(&copy));
  std::unique_ptr<char[]> piece(new char[kCopyPiece]);
  uint64_t copied = 0;
  for (;;) {
    size_t got = 0;
    status = file.read(piece.get(), kCopyPiece, &got);
    if (!status.ok()) {
      if (copied > 0) return status;
      // Nothing read yet: the run meets the failure on the bulletin itself.
      bulletin->bytes = std::move(file);
      return Status::Ok();
    }
    if (got == 0) break;
    // Written at an offset, so that the copy reads from its start.
    ORBNOTE_RETURN_IF_ERROR(copy.write_at(copied, piece.get(), got));
    copied += got;
  }
  bulletin->bytes = std::move(copy);
  bulletin->source = std::move(file);
  return Status::Ok();
}

}  // namespace orbnote
