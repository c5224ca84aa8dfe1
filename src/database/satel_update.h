// The database update: SATEL.DAT is copied record by record into SATEL.$$$
// with the beacon table's frequencies applied, then SATEL.$$$ becomes
// SATEL.DAT and the previous database is kept as SATEL.BAK.
#ifndef ORBNOTE_DATABASE_SATEL_UPDATE_H_
#define ORBNOTE_DATABASE_SATEL_UPDATE_H_

#include <ostream>

#include "common/run_observer.h"
#include "common/run_stamp.h"
#include "common/status.h"
#include "platform/board.h"
#include "scanner/beacon_table.h"

namespace orbnote {

// Applies `table` to the board's database, printing a line per change on
// `out`. A SATEL.DAT that cannot be opened is no failure: the console says
// it was not found (and `err` the cause, when it is another) and Ok returns.
// On any failure SATEL.DAT still holds a complete database, old or new.
// `observer`, when given, hears of every record change.
Status update_satel_database(const BeaconTable& table, platform::Board& board, const Clock& clock,
                             std::ostream& out, std::ostream& err, RunObserver* observer = nullptr);

}  // namespace orbnote

#endif  // ORBNOTE_DATABASE_SATEL_UPDATE_H_
