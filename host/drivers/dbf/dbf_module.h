// The .DBF drivers as driver libraries: one library per flavour under its table name
// ("V60db3X.dll" for dBase3, "V60db4X.dll", "V60clpX.dll", "V60foxX.dll"), each exporting its
// DriverRecord under ordinal 1, and the host service hooks that register them and, at the end,
// close every file they still have open.
#pragma once

#include "host/drivers/dbf/dbf_format.h"
#include "runtime/driver_interface.h"

namespace host::dbf {

// The driver's record: entry is the flavour's host::FileDriver, and the three sizes are those
// of the description records the driver attaches (dbf_description.h).
DriverRecord* DbfDriverRecord(Flavour flavour);

void StartDbfModules();
void StopDbfModules();

}  // namespace host::dbf
