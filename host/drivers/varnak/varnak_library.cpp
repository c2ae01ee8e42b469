// The VARNAK driver library: its record, exported as ordinal 1, and the closing of its files
// when the library goes away.
#include "host/drivers/kit/driver_export.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/varnak/varnak_driver.h"

namespace {

void CloseFilesAtUnload() { host::varnak::TheDriver().CloseAll(); }

DriverRecord MakeRecord() {
  host::kit::AtLibraryUnload(CloseFilesAtUnload);
  return host::kit::MakeDriverRecord(host::varnak::TheDriver());
}

}  // namespace

DYNFILE_EXPORT_DRIVER_RECORD(MakeRecord());
