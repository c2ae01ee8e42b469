// The SPANDREX driver library: its record, exported as ordinal 1, and what it closes and
// releases when it is unloaded.
#include <sqlite3.h>

#include "host/drivers/kit/driver_base.h"
#include "host/drivers/kit/driver_export.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/spandrex/spandrex_driver.h"
#include "host/drivers/spandrex/spandrex_store.h"

namespace host::spandrex {
namespace {

// Closes every file and database, then releases SQLite itself (its VFS and cipher tables are
// made at its first use and freed only by shutdown).
void CloseEverything() {
  TheSpandrexDriver().CloseAll();
  CloseAllDatabases();
  sqlite3_shutdown();
}

const bool closesAtUnload = (kit::AtLibraryUnload(CloseEverything), true);

}  // namespace
}  // namespace host::spandrex

DYNFILE_EXPORT_DRIVER_RECORD(host::kit::MakeDriverRecord(host::spandrex::TheSpandrexDriver()));
