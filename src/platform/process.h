// The process's surroundings, made safe before the run opens any file.
#ifndef ORBNOTE_PLATFORM_PROCESS_H_
#define ORBNOTE_PLATFORM_PROCESS_H_

#include "common/status.h"

namespace orbnote::platform {

// Opens each standard descriptor (0, 1, 2) that is closed on the null
// device, so that no board file can ever take one of them, and makes a
// console whose reader went away a write error instead of a signal that
// ends the run. Call first thing, before any file is opened.
Status prepare_process();

}  // namespace orbnote::platform

#endif  // ORBNOTE_PLATFORM_PROCESS_H_
