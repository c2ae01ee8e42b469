// The ODBC driver library: its record, exported as ordinal 1, with its open tables closed and
// its connections ended when the library is unloaded.
#include "host/drivers/kit/driver_export.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/odbc/odbc_connection.h"
#include "host/drivers/odbc/odbc_driver.h"

namespace {

DriverRecord MakeRecord() {
  host::kit::AtLibraryUnload([] {
    host::odbc::TheDriver().CloseAll();
    host::odbc::ReleaseEnvironment();
  });
  return host::kit::MakeDriverRecord(host::odbc::TheDriver());
}

}  // namespace

DYNFILE_EXPORT_DRIVER_RECORD(MakeRecord());
