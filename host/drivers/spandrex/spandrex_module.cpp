// The SPANDREX driver library's export, and the files it closes when it is unloaded.
#include "host/drivers/spandrex/spandrex_module.h"

#include <sqlite3.h>

#include <cstring>

#include "host/drivers/kit/driver_export.h"
#include "host/drivers/kit/file_description.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/spandrex/spandrex_driver.h"
#include "host/drivers/spandrex/spandrex_store.h"

namespace host::spandrex {

DriverRecord MakeSpandrexDriverRecord() {
  DriverRecord r{};
  // The driver's own part of the record starts with its name.
  std::strncpy(reinterpret_cast<char*>(r.driverOwn0), DriverName(), sizeof r.driverOwn0 - 1);
  r.entry = static_cast<FileDriver*>(&TheSpandrexDriver());
  r.fieldInfoSize = sizeof(kit::FieldRecord);
  r.keyInfoSize = sizeof(kit::KeyRecord);
  r.memoInfoSize = sizeof(kit::MemoRecord);
  return r;
}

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

DYNFILE_EXPORT_DRIVER_RECORD(host::spandrex::MakeSpandrexDriverRecord());
