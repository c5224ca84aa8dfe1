// A preview's bulletin, opened before the board's run lock is taken, so that
// a wait for its bytes (a FIFO without a writer, a terminal, a device that
// never ends) holds no run: a regular file is opened as it is, since its
// reads do not wait; anything else is read whole first, into an unnamed
// scratch file outside the board, which the run then reads.
#ifndef ORBNOTE_DRIVER_PREVIEW_BULLETIN_H_
#define ORBNOTE_DRIVER_PREVIEW_BULLETIN_H_

#include <string>

#include "common/status.h"
#include "driver/run.h"

namespace orbnote {

// Opens the bulletin `path` into `*bulletin`. Ok with nothing open: the
// bulletin cannot be opened, or its first read fails (a directory); the
// run then opens or reads it itself, and stops where it would. A failure
// is the preview's own: no scratch file, or a read that fails after some
// bytes, which a copy cannot hand on.
Status open_preview_bulletin(const std::string& path, OpenedBulletin* bulletin);

}  // namespace orbnote

#endif  // ORBNOTE_DRIVER_PREVIEW_BULLETIN_H_
