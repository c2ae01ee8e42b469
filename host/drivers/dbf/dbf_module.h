// The .DBF drivers as driver libraries: one plug-in per flavour under its table name
// (libraries/: "V60db3X" for dBase3, "V60db4X", "V60clpX", "V60foxX"), each with its own copy
// of the driver core and exporting the record of its own flavour as ordinal 1.
#pragma once

#include "host/drivers/dbf/dbf_format.h"
#include "runtime/driver_interface.h"

namespace host::dbf {

// The flavour's record: entry is its host::FileDriver, and the three sizes are those of the
// description records the driver attaches (kit/file_description.h). The driver's open files are
// closed when the library is unloaded.
// REQUIRES: called once, while the library is being loaded.
DriverRecord MakeDbfDriverRecord(Flavour flavour);

}  // namespace host::dbf
