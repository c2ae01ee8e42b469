// The SPANDREX driver library's export and its unload hook.
#include "host/drivers/spandrex/spandrex_module.h"

#include <cstring>

#include "host/drivers/kit/driver_export.h"
#include "host/drivers/spandrex/file_description.h"
#include "host/drivers/spandrex/spandrex_driver.h"
#include "host/drivers/spandrex/spandrex_store.h"

namespace host::spandrex {

DriverRecord MakeSpandrexDriverRecord() {
  DriverRecord r{};
  // The driver's own part of the record starts with its name.
  std::strncpy(reinterpret_cast<char*>(r.driverOwn0), DriverName(), sizeof r.driverOwn0 - 1);
  r.entry = static_cast<FileDriver*>(&TheSpandrexDriver());
  r.fieldInfoSize = sizeof(FieldRecord);
  r.keyInfoSize = sizeof(KeyRecord);
  r.memoInfoSize = sizeof(MemoRecord);
  return r;
}

namespace {

// Runs when the library is unloaded, or at the process's end while it is still loaded (the
// driver's state is never destroyed before this runs).
__attribute__((destructor)) void CloseEverythingAtUnload() {
  TheSpandrexDriver().CloseAll();
  CloseAllDatabases();
}

}  // namespace

}  // namespace host::spandrex

DYNFILE_EXPORT_DRIVER_RECORD(host::spandrex::MakeSpandrexDriverRecord());
