// The process's surroundings, made safe before the run opens any file.
#ifndef ORBNOTE_PLATFORM_PROCESS_H_
#define ORBNOTE_PLATFORM_PROCESS_H_

#include <cstddef>

#include "common/status.h"
#include "platform/file.h"

namespace orbnote::platform {

// Opens each standard descriptor (0, 1, 2) that is closed on the null
// device, so that no board file can ever take one of them, and makes a
// console whose reader went away a write error instead of a signal that
// ends the run. Call first thing, before any file is opened.
Status prepare_process();

// == Stop requests wait for whole files
// The polite ways to stop a run (SIGINT, SIGTERM, SIGHUP and SIGQUIT; on
// Windows the console's Ctrl-C and Ctrl-Break) are held, never ignored,
// while a file is between two whole states: a request that comes meanwhile
// is noted by a handler and takes its default effect once the last hold is
// released, so the process still ends as that request says (a request
// outside a hold takes it at once). Holds nest and cost no system call; the
// handlers are installed at the first hold, only for requests that have
// their default action (one the process was started to ignore stays
// ignored).
void hold_stop_requests();
void release_stop_requests();
// Whether a stop request is waiting for the holds to be released: the
// last chance to note that the work it waited for is whole.
bool stop_request_waiting();
// Within a hold, once the run's work is whole and its journal gone: a stop
// request waiting for the holds has nothing left to stop, and is forgotten
// (the run then ends as it would have a moment later).
void drop_stop_requests();

// Holds the stop requests for its lifetime.
class StopRequestsHeld {
 public:
  StopRequestsHeld() { hold_stop_requests(); }
  ~StopRequestsHeld() { release_stop_requests(); }
  StopRequestsHeld(const StopRequestsHeld&) = delete;
  StopRequestsHeld& operator=(const StopRequestsHeld&) = delete;
};

}  // namespace orbnote::platform

#endif  // ORBNOTE_PLATFORM_PROCESS_H_
