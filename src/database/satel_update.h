// The database update: SATEL.DAT is copied record by record into SATEL.$$$
// with the beacon table's frequencies applied, then SATEL.$$$ becomes
// SATEL.DAT and the previous database is kept as SATEL.BAK.
#ifndef ORBNOTE_DATABASE_SATEL_UPDATE_H_
#define ORBNOTE_DATABASE_SATEL_UPDATE_H_

#include <functional>
#include <ostream>
#include <string_view>

#include "common/run_observer.h"
#include "common/run_stamp.h"
#include "common/status.h"
#include "common/warnings.h"
#include "platform/board.h"
#include "scanner/beacon_table.h"

namespace orbnote {

// Ends the standard error line of a stop that comes after the run's whole
// work reached the board: running the bulletin again would file its blocks
// a second time.
inline constexpr std::string_view kRunComplete =
    "the documents and the database are complete: do not run the bulletin again";

// Applies `table` to the board's database, printing a line per change on
// `out`. A SATEL.DAT that is not there is no failure: the console says it
// was not found (and `err` that a SATEL.$$$ holding data may be an
// interrupted run's database), SATEL.$$$ is left as it is, and Ok returns.
// One that is there but cannot be opened (not a regular file, no
// permission, a read error) gets the same console line and fails with the
// reason; a symbolic link stops the update. Either way no database file
// changes. On any failure SATEL.DAT still holds a complete database,
// old or new; a failure after the new one took the name ends with
// kRunComplete.
Status update_satel_database(const BeaconTable& table, platform::Board& board, const Clock& clock,
                             std::ostream& out, std::ostream& err);
// The same, warning about a cut last record of SATEL.DAT and, once the copy
// is done, about each entry whose object has no record in it. `observer`,
// when given, hears of every record change. `before_sync`, when given, is
// called once the new database is written, just before it is synced (and
// never when SATEL.DAT is not found): what must reach the disk before the
// new database takes its name can go in the same flush; its failure stops
// the update there. When it sets its argument, it has synced the whole file
// system, the new database with it, and the update syncs it no more.
Status update_satel_database(const BeaconTable& table, platform::Board& board, const Clock& clock,
                             std::ostream& out, std::ostream& err, Warnings& warnings,
                             RunObserver* observer = nullptr,
                             const std::function<Status(bool*)>& before_sync = {});

}  // namespace orbnote

#endif  // ORBNOTE_DATABASE_SATEL_UPDATE_H_
